#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/platform/linux/xdg_user_dirs.h"
#include "app/platform/user_folders.h"
#include "common/files.h"

namespace velmor::platform {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

class LinuxUserFolders final : public UserFolders {
 public:
  Result<std::filesystem::path> home() const override {
    std::string home = envOr("HOME");
    if (home.empty()) {
      // Services and sudo may run without $HOME; the account database still knows the folder.
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) return Error{"cannot find the home folder: $HOME is not set and the account has none"};
    return std::filesystem::path(home);
  }

  Result<std::filesystem::path> configDir() const override {
    if (std::string xdg = envOr("XDG_CONFIG_HOME"); !xdg.empty()) return std::filesystem::path(xdg);
    auto home = this->home();
    if (!home) return Error{"neither $XDG_CONFIG_HOME nor $HOME are defined"};
    return *home / ".config";
  }

  Result<std::filesystem::path> downloadsDir() const override {
    return userDir("XDG_DOWNLOAD_DIR", "Downloads");
  }
  Result<std::filesystem::path> documentsDir() const override {
    return userDir("XDG_DOCUMENTS_DIR", "Documents");
  }
  Result<std::filesystem::path> desktopDir() const override { return userDir("XDG_DESKTOP_DIR", "Desktop"); }

 private:
  Result<std::filesystem::path> userDir(std::string_view key, const char* usualName) const {
    auto home = this->home();
    const std::filesystem::path homeDir = home ? *home : std::filesystem::path();
    if (auto config = configDir()) {
      // A missing or unreadable file means the desktop never renamed the folder.
      if (auto text = files::read(*config / "user-dirs.dirs")) {
        if (auto dir = userDirFromText(*text, key, homeDir)) return *dir;
      }
    }
    if (!home) return home.error();
    return homeDir / usualName;
  }
};

}  // namespace

std::shared_ptr<UserFolders> makeUserFolders() {
  return std::make_shared<LinuxUserFolders>();
}

}  // namespace velmor::platform
