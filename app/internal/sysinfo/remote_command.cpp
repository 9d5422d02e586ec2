#include "app/internal/sysinfo/remote_command.h"

#include <algorithm>
#include <cctype>

namespace velmor::sysinfo {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string joinOutput(const std::string& out, const std::string& err) {
  std::string text = trimSpace(out);
  if (!err.empty()) {
    if (!text.empty()) text += '\n';
    text += trimSpace(err);
  }
  return text;
}

std::string truncateOutput(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(limit);
  return text + "\n...(truncated)";
}

Result<platform::ProcessSpec> shellCommand(const std::string& shell, const std::string& command) {
  std::string name = shell;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "powershell" || name == "pwsh") {
    if (!platform::programExists("pwsh")) return Error{"powershell is not installed on this device"};
    return platform::ProcessSpec{.program = "pwsh",
                                 .args = {"-NoProfile", "-NonInteractive", "-Command", command}};
  }
  return platform::ProcessSpec{.program = "sh", .args = {"-c", command}};
}

CommandOutcome runRemoteCommand(const std::string& shell, const std::string& command, std::stop_token st) {
  auto spec = shellCommand(shell, command);
  if (!spec) return CommandOutcome{"", spec.errorText()};
  auto r = platform::runProcess(*spec, st);
  return CommandOutcome{truncateOutput(joinOutput(r.out, r.err), kCommandOutputLimit), r.error};
}

}  // namespace velmor::sysinfo
