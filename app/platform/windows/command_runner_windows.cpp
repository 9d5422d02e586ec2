#include "app/platform/command_output.h"
#include "app/platform/command_runner.h"
#include "app/platform/windows/process_windows.h"
#include "app/platform/windows/shells_windows.h"
#include "app/platform/windows/win32.h"

namespace velmor::platform {
namespace {

class WindowsCommandRunner final : public CommandRunner {
 public:
  CommandOutcome run(const std::string& shell, const std::string& command, std::stop_token st) override {
    auto launch = win::shellLaunch(shell, command);
    if (!launch) return CommandOutcome{"", launch.errorText()};
    // One byte past the limit is enough to know the output goes on, and so to mark it cut. Bytes
    // in a console code page take up to three as UTF-8: the cut comes after the conversion.
    ProcessSpec options{.keepBytes = kCommandOutputLimit + 1};
    auto r = win::runCommandLine(launch->program, launch->commandLine, options, st);
    const unsigned cp = win::consoleCodePage();
    return CommandOutcome{
        truncateOutput(joinOutput(win::toUtf8(r.out, cp), win::toUtf8(r.err, cp)), kCommandOutputLimit),
        r.error};
  }
};

}  // namespace

std::shared_ptr<CommandRunner> makeCommandRunner() {
  return std::make_shared<WindowsCommandRunner>();
}

}  // namespace velmor::platform
