#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/platform/elevation.h"
#include "common/descriptors.h"

namespace velmor::platform {
namespace {

class PkexecElevation final : public Elevation {
 public:
  bool isRunningElevated() override { return ::geteuid() == 0; }

  Status relaunchElevated() override {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"get executable: " + ec.message()};
    const pid_t pid = ::fork();
    if (pid < 0) return Error{std::string("fork: ") + std::strerror(errno)};
    if (pid == 0) {
      ::setsid();
      closeDescriptorsFrom(3);
      const std::string path = exe.string();
      ::execlp("pkexec", "pkexec", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // pkexec replaces itself with the program once the user has authorised it: the moment the
    // child's image becomes our own executable, the elevated instance runs and this one ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    const std::string childExe = "/proc/" + std::to_string(pid) + "/exe";
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        return Error{"pkexec returned " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
      }
      std::error_code linkEc;
      if (std::filesystem::read_symlink(childExe, linkEc) == exe) ::_exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGTERM);
    return Error{"pkexec: no answer"};
  }
};

}  // namespace

std::unique_ptr<Elevation> makeElevation() {
  return std::make_unique<PkexecElevation>();
}

}  // namespace velmor::platform
