// Device IDs as people type them and as the server names them.
#pragma once

#include <string>
#include <string_view>

namespace velmor::proto {

// Keeps the digits of an ID typed in the UI's grouped form ("123-456-789"); spaces and dashes go.
std::string normalizeDeviceId(std::string_view id);

}  // namespace velmor::proto
