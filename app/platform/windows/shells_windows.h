// The Windows shells behind the operator's shell names.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace velmor::platform::win {

struct ShellLaunch {
  std::wstring program;     // full path
  std::string commandLine;  // the whole line, program first
};

// "powershell": Windows PowerShell; "pwsh": PowerShell 7 when installed, else Windows PowerShell;
// both run `-NoProfile -NonInteractive -Command <command>`, and fail with "powershell is not
// installed on this device" when neither is there. Every other name (case-insensitive), "cmd"
// included, runs `cmd.exe /S /C "<command>"`: the command reaches cmd exactly as written.
Result<ShellLaunch> shellLaunch(const std::string& shell, const std::string& command);

// Windows PowerShell (powershell.exe), found where Windows installs it or on PATH.
std::optional<std::wstring> windowsPowerShell();

// The code page console programs write in: that of a new console, which is what a program
// started without a window gets.
unsigned consoleCodePage();

}  // namespace velmor::platform::win
