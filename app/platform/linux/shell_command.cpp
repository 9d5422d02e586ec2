#include "app/platform/linux/shell_command.h"

#include <algorithm>
#include <cctype>

namespace velmor::platform {

Result<ProcessSpec> shellCommand(const std::string& shell, const std::string& command) {
  std::string name = shell;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "powershell" || name == "pwsh") {
    if (!programExists("pwsh")) return Error{"powershell is not installed on this device"};
    return ProcessSpec{.program = "pwsh", .args = {"-NoProfile", "-NonInteractive", "-Command", command}};
  }
  return ProcessSpec{.program = "sh", .args = {"-c", command}};
}

}  // namespace velmor::platform
