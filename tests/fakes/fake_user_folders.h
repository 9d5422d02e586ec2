// UserFolders under one given home folder, with the usual names and no environment read.
#pragma once

#include <filesystem>

#include "app/platform/user_folders.h"

namespace velmor::test {

class FakeUserFolders : public platform::UserFolders {
 public:
  explicit FakeUserFolders(std::filesystem::path home) : home_(std::move(home)) {}

  Result<std::filesystem::path> home() const override { return home_; }
  Result<std::filesystem::path> configDir() const override { return home_ / ".config"; }
  Result<std::filesystem::path> downloadsDir() const override { return home_ / "Downloads"; }
  Result<std::filesystem::path> documentsDir() const override { return home_ / "Documents"; }
  Result<std::filesystem::path> desktopDir() const override { return home_ / "Desktop"; }

 private:
  std::filesystem::path home_;
};

}  // namespace velmor::test
