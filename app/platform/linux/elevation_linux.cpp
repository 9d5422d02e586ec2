#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/elevation.h"
#include "app/platform/process.h"
#include "common/descriptors.h"
#include "common/log.h"

extern char** environ;

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;

// The prompt waits for a person; after this long nobody is answering it.
constexpr auto kAnswerTimeout = 5min;
// From its start, the elevated instance registers with the signalling server within seconds.
constexpr auto kTakeoverTimeout = 60s;

// pkexec starts programs with a clean environment: what the program needs to be the same device
// on the same display goes along explicitly.
std::vector<std::string> passedEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    const auto name = kv.substr(0, kv.find('='));
    if (name == "DISPLAY" || name == "XAUTHORITY" || name == "HOME" || name == "DATA_DIR" ||
        name == "SERVER_URL" || name == "XDG_CONFIG_HOME" || name == "DBUS_SESSION_BUS_ADDRESS" ||
        (name.starts_with("VELMOR_") && name != kTakeoverEnv)) {
      out.emplace_back(kv);
    }
  }
  out.push_back(std::string(kTakeoverEnv) + "=" + std::to_string(::getpid()));
  return out;
}

std::string readName(const std::string& commPath) {
  std::ifstream in(commPath);
  std::string name;
  std::getline(in, name);
  return name;
}

class PkexecElevation final : public Elevation {
 public:
  bool isRunningElevated() override { return ::geteuid() == 0; }

  Status relaunchElevated(std::stop_token st) override {
    if (busy_.exchange(true)) return Error{"an elevation request is already waiting for an answer"};
    Status out = relaunch(st);
    busy_ = false;
    return out;
  }

 private:
  Status relaunch(std::stop_token st) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"get executable: " + ec.message()};
    std::vector<std::string> args{"pkexec", "env"};
    for (auto& kv : passedEnvironment()) args.push_back(std::move(kv));
    args.push_back(exe.string());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return Error{std::string("fork: ") + std::strerror(errno)};
    if (pid == 0) {
      ::setsid();
      closeDescriptorsFrom(3);
      ::execvp("pkexec", argv.data());
      ::_exit(127);
    }
    // pkexec, then env, replace themselves with the program once the user has authorised it. From
    // then on the elevated instance starts; it ends this process once it has taken over, and if it
    // exits first, it never will.
    const std::string childComm = "/proc/" + std::to_string(pid) + "/comm";
    const std::string ownName = readName("/proc/self/comm");
    auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    bool authorised = false;
    while (std::chrono::steady_clock::now() < deadline && !st.stop_requested()) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (authorised)
          return Error{"the elevated instance exited before taking over (" + exitStatusText(status) + ")"};
        // pkexec: 126 when the dialog was dismissed, 127 when not authorised (or no agent to ask).
        return Error{"elevation was not granted (pkexec " + exitStatusText(status) + ")"};
      }
      if (!authorised && readName(childComm) == ownName) {
        authorised = true;
        deadline = std::min(deadline, std::chrono::steady_clock::now() + kTakeoverTimeout);
        log::info("elevated instance started; waiting for it to take over", {{"pid", std::to_string(pid)}});
      }
      std::this_thread::sleep_for(100ms);
    }
    // Ending this program (the takeover itself) ends the wait too: an elevated instance that runs
    // is left to run. Only a prompt nobody answered, or an instance that never took over, goes.
    if (!authorised) authorised = readName(childComm) == ownName;
    if (st.stop_requested() && authorised) return Error{"elevation request cancelled"};
    ::kill(pid, SIGTERM);
    (void)::waitpid(pid, nullptr, 0);
    if (st.stop_requested()) return Error{"elevation request cancelled"};
    return Error{authorised ? "the elevated instance did not take over in time"
                            : "no answer to the elevation request"};
  }

  std::atomic<bool> busy_{false};
};

}  // namespace

std::unique_ptr<Elevation> makeElevation() {
  return std::make_unique<PkexecElevation>();
}

void adoptRelaunchEnvironment() {}

void takeOverFrom(const char* takeoverPid) {
  if (!takeoverPid || !*takeoverPid) return;
  char* end = nullptr;
  const long pid = std::strtol(takeoverPid, &end, 10);
  if (*end != '\0' || pid <= 1 || pid == ::getpid()) return;
  std::error_code a, b;
  const auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", a);
  const auto ours = std::filesystem::read_symlink("/proc/self/exe", b);
  // Only the program that started us: a stale or forged ID must not end anything else.
  if (a || b || theirs != ours) {
    log::warn("take over from unelevated instance: not this program", {{"pid", takeoverPid}});
    return;
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    log::warn("take over from unelevated instance", {{"pid", takeoverPid}, {"err", std::strerror(errno)}});
    return;
  }
  log::info("took over from the unelevated instance", {{"pid", takeoverPid}});
}

}  // namespace velmor::platform
