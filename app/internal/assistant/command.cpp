/*
 * Runs a shell command by mapping the shell name to a program and its arguments, with merged
 * output, a timeout and a cap on the bytes kept. The output is trimmed and cut to kOutputLimit.
 * The result is mapped to an error text or an exit status.
 */
#include "app/internal/assistant/command.h"

#include <algorithm>
#include <cctype>

#include "app/platform/command_output.h"
#include "app/platform/process.h"

namespace velmor::assistant {
namespace {

// Kept while reading: the limit and room for leading white space that the trim removes.
constexpr size_t kKeptWhileReading = 2 * kOutputLimit;

}  // namespace

CommandOutcome runCommand(const std::string& shell, const std::string& command,
                          std::chrono::milliseconds timeout, std::stop_token scope) {
  std::string name = shell;
  // Lower-casing lets "PWSH" or "PowerShell" select PowerShell.
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  platform::ProcessSpec spec;
  if (name == "powershell" || name == "pwsh") {
    // "pwsh" also starts the program named "powershell".
    spec.program = "powershell";
    spec.args = {"-NoProfile", "-NonInteractive", "-Command", command};
  } else {
    spec.program = "bash";
    spec.args = {"-c", command};
  }
  spec.mergeOutput = true;
  spec.timeout = timeout;
  // 16,000 bytes are kept so that up to 8,000 bytes of leading white space can be trimmed and
  // still leave a full 8,000.
  spec.keepBytes = kKeptWhileReading;
  const platform::ProcessResult r = platform::runProcess(spec, std::move(scope));

  CommandOutcome out;
  out.output = platform::trimSpace(r.out);
  if (out.output.size() > kOutputLimit) {
    // 9,000 trimmed bytes become the first 8,000 plus the marker, so the output can exceed
    // kOutputLimit by the marker's length.
    out.output.resize(kOutputLimit);
    out.output += "\n...(output truncated)";
  }
  // A timeout wins over any exit status. A zero exit leaves both exitCode and error at their
  // defaults.
  if (r.timedOut) {
    out.error = kTimeoutText;
  } else if (r.exitCode > 0) {
    out.exitCode = r.exitCode;
  } else if (r.exitCode < 0) {
    out.error = r.error;  // could not start, or ended by a signal
  }
  return out;
}

}  // namespace velmor::assistant
