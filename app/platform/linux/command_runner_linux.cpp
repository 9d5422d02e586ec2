#include "app/platform/command_output.h"
#include "app/platform/command_runner.h"
#include "app/platform/linux/shell_command.h"
#include "app/platform/process.h"

namespace velmor::platform {
namespace {

class ShellCommandRunner final : public CommandRunner {
 public:
  CommandOutcome run(const std::string& shell, const std::string& command, std::stop_token st) override {
    auto spec = shellCommand(shell, command);
    if (!spec) return CommandOutcome{"", spec.errorText()};
    // One byte past the limit is enough to know the output goes on, and so to mark it cut.
    spec->keepBytes = kCommandOutputLimit + 1;
    auto r = runProcess(*spec, st);
    return CommandOutcome{truncateOutput(joinOutput(r.out, r.err), kCommandOutputLimit), r.error};
  }
};

}  // namespace

std::shared_ptr<CommandRunner> makeCommandRunner() {
  return std::make_shared<ShellCommandRunner>();
}

}  // namespace velmor::platform
