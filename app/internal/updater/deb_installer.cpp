#include "app/internal/updater/deb_installer.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "app/platform/process.h"

extern char** environ;

namespace velmor::updater {
namespace {

// pkexec's own exit statuses: the user dismissed the authentication dialog, or was not
// authorised (or no authentication agent could ask).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

std::string lastLine(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last;
}

}  // namespace

DebInstallerOptions systemDebInstallerOptions() {
  DebInstallerOptions o;
  if (::geteuid() != 0) o.elevate = {"pkexec"};
  // apt-get also brings in what a new version newly depends on; dpkg alone cannot. Full paths,
  // since authorisation rules name the program that is run, and root's PATH is not ours.
  if (platform::programExists("/usr/bin/apt-get")) {
    o.packageManager = {"/usr/bin/apt-get", "install", "-y"};
  } else {
    o.packageManager = {"/usr/bin/dpkg", "-i"};
  }
  std::error_code ec;
  o.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  o.waitFor = ::getpid();
  return o;
}

Status DebInstaller::install(const std::filesystem::path& package) {
  std::vector<std::string> command = options_.elevate;
  command.insert(command.end(), options_.packageManager.begin(), options_.packageManager.end());
  if (command.empty()) return Error{"updater: install: no package manager"};
  // A path, never a bare name: apt-get reads a bare name as a package to fetch from its sources.
  command.push_back(std::filesystem::absolute(package).string());

  platform::ProcessSpec spec;
  spec.program = command.front();
  spec.args.assign(command.begin() + 1, command.end());
  spec.mergeOutput = true;
  spec.keepBytes = 64 * 1024;
  const platform::ProcessResult run = platform::runProcess(spec);
  if (run.error.empty()) return {};

  const bool elevated = !options_.elevate.empty();
  if (elevated && run.exitCode == kPkexecDismissed) {
    return Error{"updater: install: administrator authorisation was refused"};
  }
  if (elevated && run.exitCode == kPkexecNotAuthorised) {
    std::string why = lastLine(run.out);
    return Error{"updater: install: not authorised to install" + (why.empty() ? "" : " (" + why + ")")};
  }
  const std::string manager =
      std::filesystem::path(options_.packageManager.empty() ? command.front()
                                                            : options_.packageManager.front())
          .filename();
  std::string text = "updater: install: " + manager + ": " + run.error;
  if (auto why = lastLine(run.out); !why.empty()) text += ": " + why;
  return Error{text};
}

Status DebInstaller::restartAfterExit() {
  if (options_.program.empty()) return Error{"updater: restart: the program's path is unknown"};
  const std::string pid = std::to_string(options_.waitFor);
  const std::string program = options_.program.string();
  std::vector<std::string> argv = {
      "/bin/sh",        "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"",
      "velmor-restart", pid,  program};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // A session of its own, so ending this program's process group or terminal does not end it,
  // and none of our descriptors (the bridge's listening socket among them).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int err = ::posix_spawn(&child, "/bin/sh", &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error{std::string("updater: restart: ") + std::strerror(err)};
  return {};
}

std::shared_ptr<Installer> makeSystemInstaller() {
  return std::make_shared<DebInstaller>(systemDebInstallerOptions());
}

}  // namespace velmor::updater
