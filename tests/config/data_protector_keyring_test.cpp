// The data protector against a real desktop keyring: a private session bus with gnome-keyring's
// secret service on it, its login keyring unlocked with a password of the test's. One process
// keeps one session bus connection, so the cases run in order in one test.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/platform/data_protector.h"
#include "common/files.h"
#include "tests/support/child_process.h"
#include "tests/support/line_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

const SecretSchema* schema() {
  static const SecretSchema s = {
      "ai.velmor.RemoteDesktop.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// The keyring item as the protector keeps it; "" when there is none.
std::string storedItem() {
  gchar* v = secret_password_lookup_sync(schema(), nullptr, nullptr, "purpose", "data-protection", nullptr);
  std::string out = v ? v : "";
  if (v) secret_password_free(v);
  return out;
}

void storeItem(const std::string& value) {
  GError* err = nullptr;
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "test", value.c_str(), nullptr,
                                         &err, "purpose", "data-protection", nullptr))
      << (err ? err->message : "");
}

void clearItem() {
  secret_password_clear_sync(schema(), nullptr, nullptr, "purpose", "data-protection", nullptr);
}

bool secretServiceUp() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean owned = false;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

class Keyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempDir();
    fs::create_directories(*home_ / "run");
    fs::permissions(*home_ / "run", fs::perms::owner_all);
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (*home_ / "share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (*home_ / "run").c_str(), 1);
    unsetenv("VELMOR_KEYRING");
    bus_ = new test::ChildProcess("/usr/bin/dbus-daemon", {}, {"--session", "--nofork", "--print-address=1"});
    const std::string address = bus_->waitForLine("unix:");
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // --unlock reads the login keyring's password from standard input and creates the keyring.
    keyring_ = new test::LineProcess(
        {.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
         .stderrPath = (*home_ / "keyring.log").string()});
    keyring_->writeLine("test-password");
    keyring_->closeInput();
    for (int i = 0; i < 100 && !secretServiceUp(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(secretServiceUp()) << "gnome-keyring-daemon did not take the secret service name";
  }
  static void TearDownTestSuite() {
    delete keyring_;
    delete bus_;
    delete home_;
  }

  static inline test::TempDir* home_ = nullptr;
  static inline test::ChildProcess* bus_ = nullptr;
  static inline test::LineProcess* keyring_ = nullptr;
  test::TempDir tmp;
};

TEST_F(Keyring, CreatesTheKeyOnceKeepsItAndNeverReplacesAnItemItCannotRead) {
  clearItem();
  const fs::path data = tmp / "data";

  // No item: one is created, the folder records that its key is in the keyring, and no key file is made.
  auto sealed = makeDataProtector(data)->protect("secret");
  ASSERT_TRUE(sealed) << sealed.errorText();
  const std::string item = storedItem();
  EXPECT_EQ(item.size(), 64u);
  EXPECT_TRUE(fs::exists(data / ".protection-keyring"));
  EXPECT_FALSE(fs::exists(data / ".protection-key"));

  // A later start finds the same item and reads the value.
  auto clear = makeDataProtector(data)->unprotect(*sealed);
  ASSERT_TRUE(clear) << clear.errorText();
  EXPECT_EQ(*clear, "secret");
  EXPECT_EQ(storedItem(), item);

  // An item that holds no key is an error, and stays as it is.
  storeItem("not a key");
  auto broken = makeDataProtector(data)->unprotect(*sealed);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.errorText(), "data protection key: the keyring item does not hold a 256-bit hex key");
  EXPECT_EQ(storedItem(), "not a key");
  EXPECT_FALSE(fs::exists(data / ".protection-key"));

  // The item removed: a clean "no such item" makes a new key, under which the old value is an
  // error, never clear text.
  clearItem();
  auto lost = revealStored(*makeDataProtector(data), *sealed);
  ASSERT_FALSE(lost);
  EXPECT_NE(lost.errorText().find("does not unprotect with this user's key"), std::string::npos)
      << lost.errorText();
  EXPECT_EQ(storedItem().size(), 64u);
  EXPECT_NE(storedItem(), item);
}

TEST_F(Keyring, AFolderThatUsedTheKeyringDoesNotFallBackToAKeyFile) {
  const fs::path data = tmp / "data";
  ASSERT_TRUE(makeDataProtector(data)->protect("secret"));
  setenv("VELMOR_KEYRING", "file", 1);
  auto forced = makeDataProtector(data)->protect("secret");
  unsetenv("VELMOR_KEYRING");
  ASSERT_FALSE(forced);
  EXPECT_NE(forced.errorText().find("is in the desktop keyring"), std::string::npos) << forced.errorText();
  EXPECT_FALSE(fs::exists(data / ".protection-key"));
}

// Last: nothing here can unlock the keyring again (that takes a prompt).
TEST_F(Keyring, ALockedItemIsAnErrorAndNoOtherKeyIsMade) {
  const fs::path data = tmp / "data";
  ASSERT_TRUE(makeDataProtector(data)->protect("secret"));
  const std::string item = storedItem();
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_TRUE(service) << (err ? err->message : "");
  GList* collections = secret_service_get_collections(service);
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &err), 1)
      << (err ? err->message : "");
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // The unlock prompt has no display to appear on, so the lookup comes back empty.
  auto sealed = makeDataProtector(tmp / "other")->protect("secret");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.errorText(),
            "data protection key: the keyring holds the key but did not give it (is the keyring locked?)");
  EXPECT_FALSE(fs::exists(tmp / "other" / ".protection-key"));
  EXPECT_FALSE(fs::exists(tmp / "other" / ".protection-keyring"));
}

}  // namespace
}  // namespace velmor::platform
