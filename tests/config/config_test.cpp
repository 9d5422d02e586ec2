/*
 * Tests the configuration store against a temporary data folder: settings read over defaults,
 * saved atomically with private modes, the TURN password kept protected at rest, connection.json
 * loaded and saved, the unattended password hash file, and how Config::load chooses server URL,
 * data folder and protector. Each fixture test sets VELMOR_KEYRING to "file" before running,
 * selecting the key-file store for data protection.
 */
#include "app/internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/files.h"
#include "tests/fakes/fake_user_folders.h"
#include "tests/support/temp_dir.h"

namespace velmor::config {
namespace {

std::string readFile(const std::filesystem::path& p) {
  return files::read(p).value();
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

// Permission bits only, with the file type masked off; a failed stat leaves st zeroed, so a
// missing path reads as 0.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class ConfigTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "data";
  // Uses the fixture's folder, which SetUp creates; the save test instead gives a folder that does
  // not exist yet.
  Config cfg{"http://main.example:8080", dir};
  void SetUp() override {
    setenv("VELMOR_KEYRING", "file", 1);
    std::filesystem::create_directories(dir);
  }
};

// A fresh folder gives default settings; the unattended flag and hash come from the hash file
// setUnattendedPassword writes, not from settings.json.
TEST_F(ConfigTest, MissingSettingsGiveDefaultsWithUnattendedFlagFromHashFile) {
  EXPECT_EQ(cfg.getUserSettings(), UserSettings{});
  ASSERT_TRUE(cfg.setUnattendedPassword("argon2id$aa$bb"));
  auto s = cfg.getUserSettings();
  EXPECT_TRUE(s.unattendedPasswordSet);
  EXPECT_EQ(s.unattendedPasswordHash, "argon2id$aa$bb");
}

struct SettingsCase {
  const char* name;
  const char* file;
  int64_t soundVolume;
  bool minimizeToTray;
};

class SettingsFileTest : public ConfigTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFileTest, ReadsKeysOverDefaults) {
  writeFile(dir / "settings.json", GetParam().file);
  auto s = cfg.getUserSettings();
  EXPECT_EQ(s.soundVolume, GetParam().soundVolume);
  EXPECT_EQ(s.minimizeToTray, GetParam().minimizeToTray);
}

// A wrong type anywhere, a float for an integer included, discards the whole file and yields
// defaults (volume 80, tray on); key names match regardless of case, and a stored
// unattendedPasswordSet is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileTest,
    ::testing::Values(
        SettingsCase{"only_volume", R"({"soundVolume": 20})", 20, true},
        SettingsCase{"wrong_type_gives_all_defaults", R"({"soundVolume": "20", "minimizeToTray": false})", 80,
                     true},
        SettingsCase{"float_is_wrong_type", R"({"soundVolume": 20.5, "minimizeToTray": false})", 80, true},
        SettingsCase{"keys_ignore_case", R"({"SOUNDVOLUME": 5, "minimizetotray": false})", 5, false},
        SettingsCase{"unknown_keys_ignored", R"({"whatever": [1], "soundVolume": 7})", 7, true},
        SettingsCase{"not_json", "{oops", 80, true},
        SettingsCase{"stored_unattended_flag_ignored", R"({"unattendedPasswordSet": true})", 80, true}),
    [](const auto& info) { return info.param.name; });

// The save creates the folder with mode 0700 and the file with 0600, leaves no .tmp behind, never
// writes the hash, and writes 29 keys with two-space indentation.
TEST_F(ConfigTest, SaveWritesAllKeysInOrderAtomicallyWithPrivateModes) {
  auto fresh = tmp / "fresh";  // created by the save
  Config c("http://x", fresh);
  UserSettings s;
  s.soundVolume = 33;
  s.unattendedPasswordHash = "must-not-be-written";
  ASSERT_TRUE(c.updateUserSettings(s));
  const std::string text = readFile(fresh / "settings.json");
  EXPECT_EQ(text.find("must-not-be-written"), std::string::npos);
  // Key order check: soundEnabled is written before autoBackupBook.
  EXPECT_LT(text.find("\"soundEnabled\""), text.find("\"autoBackupBook\""));
  EXPECT_NE(text.find("\n  \"soundVolume\": 33"), std::string::npos) << text;
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(fresh / "settings.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(fresh / "settings.json.tmp"));
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j.size(), 29u);
  EXPECT_EQ(c.getUserSettings().soundVolume, 33);
}

// The saved file must not contain the password in clear, yet reading returns it; a value written
// in clear by hand is still accepted as it stands.
TEST_F(ConfigTest, TurnPasswordIsProtectedAtRestAndClearTextStaysReadable) {
  UserSettings s;
  s.customTurnPassword = "s3cret-turn";
  ASSERT_TRUE(cfg.updateUserSettings(s));
  EXPECT_EQ(readFile(dir / "settings.json").find("s3cret-turn"), std::string::npos);
  EXPECT_EQ(cfg.getUserSettings().customTurnPassword, "s3cret-turn");

  writeFile(dir / "settings.json", R"({"customTurnPassword": "written-in-clear"})");
  EXPECT_EQ(cfg.getUserSettings().customTurnPassword, "written-in-clear");
}

TEST_F(ConfigTest, TurnPasswordThatDoesNotUnprotectIsNotUsedAndStaysOnDiskUntilReplaced) {
  // Sealed under another folder's key, as after the key was lost.
  test::TempDir elsewhere;
  // Sealed by a protector for another folder, so this folder's key cannot open it.
  const std::string sealed = platform::makeDataProtector(elsewhere.path())->protect("old-turn").value();
  writeFile(dir / "settings.json", R"({"soundVolume": 20, "customTurnPassword": ")" + sealed + R"("})");
  const std::string before = readFile(dir / "settings.json");

  auto s = cfg.getUserSettings();
  EXPECT_EQ(s.customTurnPassword, "");
  EXPECT_EQ(s.soundVolume, 20);
  // Reading must leave the unreadable value on disk byte for byte.
  EXPECT_EQ(readFile(dir / "settings.json"), before);

  // The page saves the record it was given, with no password: the stored one is kept.
  s.soundVolume = 30;
  ASSERT_TRUE(cfg.updateUserSettings(s));
  auto saved = nlohmann::json::parse(readFile(dir / "settings.json"));
  // An empty password in the saved record keeps the stored one, so the sealed text is written back
  // unchanged next to the new volume.
  EXPECT_EQ(saved["customTurnPassword"], sealed);
  EXPECT_EQ(saved["soundVolume"], 30);

  // A new password replaces it.
  s.customTurnPassword = "new-turn";
  ASSERT_TRUE(cfg.updateUserSettings(s));
  EXPECT_EQ(cfg.getUserSettings().customTurnPassword, "new-turn");
}

struct ConnCase {
  const char* name;
  const char* file;  // nullptr: no file
  std::string mode;
  std::string mainUrl;
  std::vector<std::string> serverUrls;
  bool error;
};

class ConnectionFileTest : public ConfigTest, public ::testing::WithParamInterface<ConnCase> {};

// On a parse failure err is set while c still carries the fallback values; the message must begin
// with "parse connection config: ".
TEST_P(ConnectionFileTest, LoadsAndCompletes) {
  if (GetParam().file) writeFile(dir / "connection.json", GetParam().file);
  auto [c, err] = cfg.loadConnectionConfig();
  EXPECT_EQ(c.mode, GetParam().mode);
  EXPECT_EQ(c.mainUrl, GetParam().mainUrl);
  EXPECT_EQ(c.serverUrls, GetParam().serverUrls);
  EXPECT_EQ(err.has_value(), GetParam().error);
  if (err) EXPECT_EQ(err->text.rfind("parse connection config: ", 0), 0u) << err->text;
}

// With no file the mode is "auto" and the list holds only the launch URL; a parsed file leaves
// mode empty and main_url falls back to the first server_urls entry or the launch URL; invalid
// JSON or a wrong type is reported and falls back like a missing file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFileTest,
    ::testing::Values(
        // SERVER_URL names a server of its own: signalling goes there alone, never to the built-in list.
        ConnCase{"missing", nullptr, "auto", "http://main.example:8080", {"http://main.example:8080"}, false},
        ConnCase{"only_main", R"({"main_url": "http://m"})", "", "http://m", {"http://m"}, false},
        ConnCase{"only_list",
                 R"({"server_urls": ["http://a", "http://b"]})",
                 "",
                 "http://a",
                 {"http://a", "http://b"},
                 false},
        ConnCase{"empty_object", "{}", "", "http://main.example:8080", {"http://main.example:8080"}, false},
        ConnCase{"broken", "[1,", "auto", "http://main.example:8080", {"http://main.example:8080"}, true},
        ConnCase{"wrong_type",
                 R"({"server_urls": "http://a"})",
                 "auto",
                 "http://main.example:8080",
                 {"http://main.example:8080"},
                 true}),
    [](const auto& info) { return info.param.name; });

// With the built-in server URL, with or without a trailing slash, the list is the built-in one
// rather than just that URL.
TEST(ConfigDefaults, TheBuiltInServerKeepsTheBuiltInSignallingList) {
  for (const std::string& url : {defaultServerURL(), defaultServerURL() + "/"}) {
    // A folder that does not exist reads as having no connection file.
    Config c(url, "/nonexistent/velmor-data");
    EXPECT_EQ(c.loadConnectionConfig().first.serverUrls, defaultServerList()) << url;
  }
}

TEST_F(ConfigTest, SavingConnectionConfigOmitsEmptyKeys) {
  // Empty fields are left out: only mode and main_url are written, in that order, with file mode
  // 0600.
  ASSERT_TRUE(cfg.saveConnectionConfig(ConnectionConfig{.mode = "direct", .mainUrl = "http://m"}));
  EXPECT_EQ(readFile(dir / "connection.json"), "{\n  \"mode\": \"direct\",\n  \"main_url\": \"http://m\"\n}");
  EXPECT_EQ(modeOf(dir / "connection.json"), 0600u);
}

// The trailing newline is trimmed on read; clearing removes the file and succeeds again once it is
// already gone.
TEST_F(ConfigTest, UnattendedHashIsTrimmedAndClearingAMissingFileSucceeds) {
  writeFile(dir / "unattended.hash", "argon2id$00$11\n");
  EXPECT_EQ(cfg.getUnattendedPasswordHash(), "argon2id$00$11");
  EXPECT_TRUE(cfg.setUnattendedPassword(""));
  EXPECT_FALSE(std::filesystem::exists(dir / "unattended.hash"));
  EXPECT_TRUE(cfg.setUnattendedPassword(""));
  EXPECT_EQ(cfg.getUnattendedPasswordHash(), "");
}

// Non-empty launch values are used as given; empty ones fall back to the built-in server URL and
// to a folder under the home's .config.
TEST(ConfigLoad, LaunchValuesOverrideTheDefaults) {
  test::FakeUserFolders folders("/home/someone");
  auto c = Config::load("http://127.0.0.1:1234", "/tmp/velmor-data-x", folders, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c.value()->serverURL(), "http://127.0.0.1:1234");
  EXPECT_EQ(c.value()->dataDir(), "/tmp/velmor-data-x");
  auto d = Config::load("", "", folders, {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d.value()->serverURL(), defaultServerURL());
  EXPECT_EQ(d.value()->dataDir(), "/home/someone/.config/Velmor Remote Desktop");
}

// The protector factory is called with the data folder passed to load.
TEST(ConfigLoad, TheProtectorIsMadeForTheDataDirectory) {
  test::FakeUserFolders folders("/home/someone");
  std::filesystem::path askedFor;
  auto c = Config::load("", "/tmp/velmor-data-y", folders, [&](const std::filesystem::path& dir) {
    askedFor = dir;
    return platform::makeDataProtector(dir);
  });
  ASSERT_TRUE(c);
  EXPECT_EQ(askedFor, "/tmp/velmor-data-y");
}

}  // namespace
}  // namespace velmor::config
