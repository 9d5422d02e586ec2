// The Linux user folders: where the configuration and Downloads folders are, read from the
// environment and from xdg-user-dirs' file the way desktop environments write it.
#include "app/platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  // Remembers the variable's previous value before overwriting it, so the destructor can restore
  // it; a value of "" still leaves the variable set, only empty.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // old_ stays empty when the variable was unset, which makes the destructor unset it rather
    // than set it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted because each copy would restore the old value on destruction, undoing a
  // later ScopedEnv on the same name.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

struct DownloadsCase {
  const char* name;
  std::optional<std::string> userDirs;  // the file's text; nothing = no file
  std::string expected;                 // "~" stands for the home folder
};

class UserFoldersDownloads : public ::testing::TestWithParam<DownloadsCase> {};

TEST_P(UserFoldersDownloads, FollowsUserDirsOrFallsBackToHomeDownloads) {
  test::TempDir home;
  ScopedEnv h("HOME", home.path().string());
  // Emptied so the folders fall back to HOME/.config, where the case's user-dirs.dirs is written
  // (the next test checks this fallback).
  ScopedEnv x("XDG_CONFIG_HOME", "");
  if (const auto& text = GetParam().userDirs) {
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << *text;
  }
  std::string expected = GetParam().expected;
  // A leading "~" is swapped for the temporary home, keeping the slash: with home /tmp/h,
  // "~/Downloads" becomes "/tmp/h/Downloads".
  if (expected.starts_with('~')) expected = home.path().string() + expected.substr(1);

  auto dir = makeUserFolders()->downloadsDir();
  ASSERT_TRUE(dir.ok()) << dir.errorText();
  EXPECT_EQ(dir->string(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFoldersDownloads,
    ::testing::Values(
        DownloadsCase{"quoted_home_relative",
                      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n",
                      "~/Telechargements"},
        DownloadsCase{"absolute_path_without_trailing_slash", "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n",
                      "/srv/downloads"},
        DownloadsCase{"missing_file", std::nullopt, "~/Downloads"},
        DownloadsCase{"key_missing", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Downloads"},
        DownloadsCase{"relative_value_ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", "~/Downloads"},
        DownloadsCase{"other_variable_than_home_ignored", "XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"\n",
                      "~/Downloads"},
        DownloadsCase{"unquoted_ignored", "XDG_DOWNLOAD_DIR=$HOME/dl\n", "~/Downloads"},
        DownloadsCase{"last_line_wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "~/b"},
        DownloadsCase{"similar_key_ignored", "XDG_DOWNLOAD_DIRS=\"/elsewhere\"\n", "~/Downloads"}),
    [](const auto& info) { return info.param.name; });

TEST(UserFolders, ConfigFolderComesFromXdgConfigHomeAndUserDirsIsReadThere) {
  test::TempDir home;
  test::TempDir xdg;
  ScopedEnv h("HOME", home.path().string());
  {
    // Held in an inner scope so the empty value is undone before the next ScopedEnv sets the real
    // folder.
    ScopedEnv x("XDG_CONFIG_HOME", "");
    EXPECT_EQ(makeUserFolders()->configDir().value(), home.path() / ".config");
  }
  ScopedEnv x("XDG_CONFIG_HOME", xdg.path().string());
  EXPECT_EQ(makeUserFolders()->configDir().value(), xdg.path());
  // The file under ~/.config is not the one in use any more.
  std::filesystem::create_directories(home / ".config");
  // A decoy under HOME/.config: if it were read, downloadsDir would be "/not/this".
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/not/this\"\n";
  std::ofstream(xdg / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Hier\"\n";
  // $HOME in the file still expands to the home folder, not to XDG_CONFIG_HOME.
  EXPECT_EQ(makeUserFolders()->downloadsDir().value(), home.path() / "Hier");
}

}  // namespace
}  // namespace velmor::platform
