// The data protector's key sources and what a stored value that cannot be read turns into: a key
// is created only where none exists, a key that is there but unreadable is an error that leaves
// every file as it was, and a protected value that does not unprotect is never taken as clear text.
#include "app/platform/data_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "common/encoding.h"
#include "common/files.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

// Every entry under a folder with its bytes (or "<dir>"), mode and modification time.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string bytes = e.is_directory() ? "<dir>" : files::read(e.path()).value();
    out[fs::relative(e.path(), dir).string()] = bytes + "|" + std::to_string(st.st_mode) + "|" +
                                                std::to_string(st.st_mtim.tv_sec) + "." +
                                                std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The environment that chooses the key source, restored after each test.
class KeyEnvironment {
 public:
  KeyEnvironment() {
    for (const char* name : {"VELMOR_KEYRING", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  ~KeyEnvironment() {
    for (const auto& [name, v] : saved_) {
      if (v)
        setenv(name.c_str(), v->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  static void set(const char* keyring, const char* bus) {
    if (keyring)
      setenv("VELMOR_KEYRING", keyring, 1);
    else
      unsetenv("VELMOR_KEYRING");
    if (bus)
      setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* kGoodKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct KeyCase {
  const char* name;
  std::function<void(const fs::path& dataDir)> arrange;
  const char* keyring;  // VELMOR_KEYRING, nullptr: unset
  const char* bus;      // DBUS_SESSION_BUS_ADDRESS, nullptr: unset
  const char* error;    // expected in the error text; nullptr: protect succeeds
};

class KeySource : public ::testing::TestWithParam<KeyCase> {
 protected:
  KeyEnvironment env;
  test::TempDir tmp;
  fs::path dataDir = tmp / "data";
};

TEST_P(KeySource, CreatesAKeyOnlyWhereNoneExistsAndLeavesEveryFileOnFailure) {
  const KeyCase& c = GetParam();
  if (c.arrange) c.arrange(dataDir);
  KeyEnvironment::set(c.keyring, c.bus);
  const auto before = snapshot(dataDir);

  auto sealed = makeDataProtector(dataDir)->protect("secret");
  if (!c.error) {
    ASSERT_TRUE(sealed) << sealed.errorText();
    // The key outlives the protector: a new one over the same folder reads the value.
    auto clear = makeDataProtector(dataDir)->unprotect(*sealed);
    ASSERT_TRUE(clear) << clear.errorText();
    EXPECT_EQ(*clear, "secret");
    return;
  }
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.errorText().find(c.error), std::string::npos) << sealed.errorText();
  EXPECT_EQ(sealed.errorText().rfind("data protection key: ", 0), 0u) << sealed.errorText();
  EXPECT_EQ(snapshot(dataDir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeySource,
    ::testing::Values(
        KeyCase{"missing_file_is_created", nullptr, "file", nullptr, nullptr},
        KeyCase{"no_bus_means_file", nullptr, nullptr, nullptr, nullptr},
        KeyCase{"existing_file_is_used",
                [](const fs::path& d) { writeFile(d / ".protection-key", kGoodKey); }, "file", nullptr,
                nullptr},
        // An existing key file wins over a keyring that is there, so the keyring is not even asked.
        KeyCase{"existing_file_wins_over_the_keyring",
                [](const fs::path& d) { writeFile(d / ".protection-key", kGoodKey); }, nullptr,
                "unix:path=/nonexistent/bus", nullptr},
        KeyCase{"unreadable_file", [](const fs::path& d) { fs::create_directories(d / ".protection-key"); },
                "file", nullptr, "Is a directory"},
        KeyCase{"malformed_file", [](const fs::path& d) { writeFile(d / ".protection-key", "not a key\n"); },
                "file", nullptr, "does not hold a 256-bit hex key"},
        KeyCase{"short_key",
                [](const fs::path& d) { writeFile(d / ".protection-key", std::string(kGoodKey, 62)); },
                "file", nullptr, "does not hold a 256-bit hex key"},
        KeyCase{"empty_file", [](const fs::path& d) { writeFile(d / ".protection-key", ""); }, "file",
                nullptr, "does not hold a 256-bit hex key"},
        // The keyring does not answer: whether it holds a key is unknown, so none is created anywhere.
        KeyCase{"keyring_lookup_fails", nullptr, nullptr, "unix:path=/nonexistent/bus", "keyring lookup: "},
        // The keyring held this folder's key before: a key file now could not read what it sealed.
        KeyCase{"keyring_used_before_but_file_forced",
                [](const fs::path& d) { writeFile(d / ".protection-keyring", "x"); }, "file", nullptr,
                "VELMOR_KEYRING is \"file\""},
        KeyCase{"keyring_used_before_but_no_bus",
                [](const fs::path& d) { writeFile(d / ".protection-keyring", "x"); }, nullptr, nullptr,
                "no session bus"}),
    [](const auto& info) { return info.param.name; });

TEST(KeyFile, IsPrivateHexAndNotLeftHalfWritten) {
  KeyEnvironment env;
  KeyEnvironment::set("file", nullptr);
  test::TempDir tmp;
  ASSERT_TRUE(makeDataProtector(tmp / "data")->protect("x"));
  const auto key = files::read(tmp / "data" / ".protection-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_TRUE(hexDecode(*key));
  struct stat st {};
  ::stat((tmp / "data" / ".protection-key").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(snapshot(tmp / "data").size(), 1u) << "the key is written aside and linked into place";
}

// What revealStored makes of a stored value, read through the protector of `dataDir`.
struct RevealCase {
  const char* name;
  // The stored text, made with the protector of the folder under test and one of another folder.
  std::function<std::string(DataProtector& own, DataProtector& other)> stored;
  std::function<void(const fs::path& dataDir)> afterStoring;
  const char* clear;  // expected clear value; nullptr: an error
  const char* error;  // expected in the error text
};

class Reveal : public ::testing::TestWithParam<RevealCase> {};

TEST_P(Reveal, ClearTextStaysReadableAndAProtectedValueThatDoesNotUnprotectIsAnError) {
  KeyEnvironment env;
  KeyEnvironment::set("file", nullptr);
  test::TempDir tmp;
  const RevealCase& c = GetParam();
  std::string stored;
  {
    auto own = makeDataProtector(tmp / "own");
    auto other = makeDataProtector(tmp / "other");
    stored = c.stored(*own, *other);
  }
  if (c.afterStoring) c.afterStoring(tmp / "own");
  auto reader = makeDataProtector(tmp / "own");
  auto clear = revealStored(*reader, stored);
  if (c.clear) {
    ASSERT_TRUE(clear) << clear.errorText();
    EXPECT_EQ(*clear, c.clear);
    return;
  }
  ASSERT_FALSE(clear) << "handed on as: " << *clear;
  EXPECT_NE(clear.errorText().find(c.error), std::string::npos) << clear.errorText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reveal,
    ::testing::Values(
        RevealCase{"empty", [](auto&, auto&) { return std::string(); }, nullptr, "", nullptr},
        RevealCase{"written_in_clear", [](auto&, auto&) { return std::string("plain-token"); }, nullptr,
                   "plain-token", nullptr},
        // Base64 that is not our format (no version byte, too short) is still clear text.
        RevealCase{"clear_that_looks_like_base64", [](auto&, auto&) { return std::string("c2VjcmV0"); },
                   nullptr, "c2VjcmV0", nullptr},
        RevealCase{"protected_here", [](DataProtector& own, auto&) { return own.protect("tok").value(); },
                   nullptr, "tok", nullptr},
        RevealCase{"protected_under_another_key",
                   [](auto&, DataProtector& other) { return other.protect("tok").value(); }, nullptr, nullptr,
                   "does not unprotect with this user's key"},
        RevealCase{"altered",
                   [](DataProtector& own, auto&) {
                     auto blob = base64Decode(own.protect("tok").value()).value();
                     blob.back() ^= 1;
                     return base64Encode(blob);
                   },
                   nullptr, nullptr, "does not unprotect with this user's key"},
        // A new key is made for the missing one, and the value does not unprotect under it.
        RevealCase{"key_file_removed", [](DataProtector& own, auto&) { return own.protect("tok").value(); },
                   [](const fs::path& d) { fs::remove(d / ".protection-key"); }, nullptr,
                   "does not unprotect with this user's key"},
        RevealCase{"key_lost_then_unreadable",
                   [](DataProtector& own, auto&) { return own.protect("tok").value(); },
                   [](const fs::path& d) { writeFile(d / ".protection-key", "garbage"); }, nullptr,
                   "data protection key: "}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmor::platform
