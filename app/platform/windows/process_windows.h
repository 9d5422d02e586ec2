// Starting a program on Windows: CreateProcessW without a window, in a job object of its own so that
// cancelling ends it together with every process it started, with standard output and standard
// error read through pipes. The bytes are handed on as the program wrote them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "app/platform/process.h"

namespace velmor::platform::win {

// `application` is the full path of the program; `commandLine` the whole line it receives (its own
// name first), UTF-8. Of `options`, `mergeOutput`, `timeout` and `keepBytes` are used.
ProcessResult runCommandLine(const std::wstring& application, const std::string& commandLine,
                             const ProcessSpec& options, std::stop_token st);

// The full path of `program`: as given when it names a folder, else searched like a command
// (the program's folder, the system folders, then PATH), with ".exe" added when it has no
// extension. Nothing when there is no such program.
std::optional<std::wstring> findProgram(const std::string& program);

}  // namespace velmor::platform::win
