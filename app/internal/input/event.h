// One input event from the operator's UI, as carried on the "input" channel.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::input {

struct Event {
  std::string type{};  // "mousemove", "mousedown", "mouseup", "keydown", "keyup", "wheel"
  double x = 0;        // fraction of the picture's width, 0 = left edge, 1 = right edge
  double y = 0;        // fraction of the picture's height, 0 = top, 1 = bottom
  int button = 0;      // 0 = left, 1 = middle, 2 = right
  std::string key{};   // physical key code name ("KeyA", "Enter", ...)
  double deltaY = 0;   // vertical wheel movement, positive = downwards

  bool operator==(const Event&) const = default;
};

// Decodes one JSON object with the keys type, x, y, button, key and deltaY. Missing keys (and null
// values) read as zero or empty; unknown keys are ignored. Anything else that does not fit (not
// JSON, not an object, a value of the wrong type, a non-integer button) is an error.
Result<Event> decodeEvent(std::string_view json);

}  // namespace velmor::input
