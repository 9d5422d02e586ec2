// Installing a verified release package, and starting the new program afterwards. Installing runs
// the system's package manager with administrator rights, which the user may refuse; the running
// program is left as it was whenever installing fails.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "common/result.h"

namespace velmor::updater {

class Installer {
 public:
  virtual ~Installer() = default;
  // Installs the package and returns once the package manager has finished. Errors start with
  // "updater: install: ", followed by why (refused authorisation, the package manager's failure).
  virtual Status install(const std::filesystem::path& package) = 0;
  // Arranges for the newly installed program to start once this process has ended; the caller
  // quits afterwards.
  virtual Status restartAfterExit() = 0;
};

// The installer of the system the program was built for (Linux: the .deb through apt-get, under
// pkexec unless already root).
std::shared_ptr<Installer> makeSystemInstaller();

}  // namespace velmor::updater
