// Where the X pointer is, to see that an input event reached the agent's screen. Kept apart from
// the rest so Xlib's macros stay in one file.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velmor::soak {

std::optional<std::pair<int, int>> pointerPosition(const std::string& display);

}  // namespace velmor::soak
