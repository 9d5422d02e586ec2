// The Linux installer: the verified .deb goes through apt-get (dpkg where apt-get is missing), run
// through pkexec unless the program already runs as root; afterwards a small detached shell waits
// for this process to end and starts the installed program again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/internal/updater/installer.h"

namespace velmor::updater {

struct DebInstallerOptions {
  // Put before the package manager's command line to gain administrator rights ({"pkexec"}), or
  // nothing when the program runs as root.
  std::vector<std::string> elevate;
  // The package manager's command line; the package's path is appended.
  std::vector<std::string> packageManager;
  // The program started again once `waitFor` has ended, with this process's environment.
  std::filesystem::path program;
  pid_t waitFor = 0;
};

// What this process needs: pkexec unless root, apt-get (or dpkg), the program as /proc/self/exe
// names it now (before the package replaces the file), and this process.
DebInstallerOptions systemDebInstallerOptions();

class DebInstaller final : public Installer {
 public:
  explicit DebInstaller(DebInstallerOptions options) : options_(std::move(options)) {}
  // Waits for the package manager; it is never interrupted, since a half-done dpkg run would
  // leave the package broken.
  Status install(const std::filesystem::path& package) override;
  Status restartAfterExit() override;

 private:
  const DebInstallerOptions options_;
};

}  // namespace velmor::updater
