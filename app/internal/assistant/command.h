// A command the assistant proposed and the user allowed, run on this machine: bash (or PowerShell
// where asked and installed) with both output streams together, at most 30 seconds, after which the
// whole process group is killed. Only the first 8,000 bytes of output are kept; the rest is read
// and dropped as it comes, so a command that writes without end costs no memory.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace velmor::assistant {

inline constexpr std::chrono::seconds kCommandTimeout{30};
inline constexpr size_t kOutputLimit = 8000;
inline constexpr const char* kTimeoutText = "timeout: команда выполнялась дольше 30 секунд";

struct CommandOutcome {
  std::string output;  // trimmed; cut to 8,000 bytes with "\n...(output truncated)"
  int exitCode = 0;    // the exit status; 0 when it did not exit by itself
  std::string error;   // "" unless it timed out or could not run
};

// "powershell" and "pwsh" in any letter case run PowerShell; every other name runs bash -c.
CommandOutcome runCommand(const std::string& shell, const std::string& command,
                          std::chrono::milliseconds timeout, std::stop_token scope);

}  // namespace velmor::assistant
