// The device store against real databases: a SQLite file, and a private PostgreSQL server when one can
// be started here. Both run the same cases, since both run the same schema and statements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/device_auth.h"
#include "server/migrations.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/support/server_process.h"
#include "tests/server/ws_client.h"

namespace velmor::server {
namespace {

namespace fs = std::filesystem;
using testsupport::PostgresInstance;

enum class Backend { kSqlite, kPostgres };

// Gives each instantiation a readable suffix, so test names end in Sqlite or Postgres instead of a
// numeric index.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

class DeviceStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // SQLite gets a fresh directory named by process ID and test name, so concurrent runs and
  // successive tests never share a database file; it is removed first in case an earlier run left
  // one behind. PostgreSQL uses one shared instance, skips the test when none could be started,
  // and drops every table so each test starts from an empty schema. Either way the store is opened
  // and migrated before any test body runs.
  void SetUp() override {
    if (GetParam() == Backend::kSqlite) {
      dir_ = fs::temp_directory_path() / ("velmor-store-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      location_ = (dir_ / "server.db").string();
    } else {
      std::string why;
      auto* pg = PostgresInstance::shared(&why);
      if (pg == nullptr) GTEST_SKIP() << why;
      location_ = pg->url();
      ASSERT_TRUE(PostgresInstance::dropAllTables(location_));
    }
    store_ = open();
    ASSERT_NE(store_, nullptr);
    ASSERT_TRUE(store_->migrate());
  }

  // The store is released before the directory is deleted, so the SQLite file is closed when it
  // goes; for PostgreSQL dir_ stays empty and nothing is removed.
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // On failure this records a non-fatal failure and returns nullptr, so callers must check the
  // pointer; the migration test uses it to open a second handle on the same location.
  std::unique_ptr<DeviceStore> open() {
    auto s = GetParam() == Backend::kSqlite ? openSqliteStore(location_) : openPostgresStore(location_);
    EXPECT_TRUE(s) << s.errorText();
    return s ? std::move(*s) : nullptr;
  }

  // Only the ID and token hash vary between test devices; the remaining record fields are fixed.
  static DeviceRecord device(std::string id, std::string hash) {
    return DeviceRecord{std::move(id), std::move(hash), "0.41.2", "linux", 1700000000};
  }

  fs::path dir_;
  std::string location_;
  std::unique_ptr<DeviceStore> store_;
};

// The schema must reach the version of the last entry in migrations(), and since every start
// migrates, a second open and migrate on existing data must change neither the version nor the
// stored device.
TEST_P(DeviceStoreTest, MigrationsReachTheNewestVersionAndCanRunAgain) {
  const int newest = migrations().back().version;
  auto v = store_->schemaVersion();
  ASSERT_TRUE(v) << v.errorText();
  EXPECT_EQ(*v, newest);
  ASSERT_TRUE(store_->insertDevice(device("123456789", "aa")));
  // Every start migrates: a second run must keep both the version and the data.
  auto again = open();
  ASSERT_TRUE(again->migrate());
  EXPECT_EQ(*again->schemaVersion(), newest);
  EXPECT_EQ(again->tokenHash("123456789")->value_or(""), "aa");
}

// insertDevice reports a taken ID as a successful call whose value is false, not as an error; the
// first device's hash must survive and the second hash must map to no device.
TEST_P(DeviceStoreTest, InsertRefusesATakenIdAndKeepsTheFirstDevice) {
  auto first = store_->insertDevice(device("123456789", "hash-one"));
  ASSERT_TRUE(first) << first.errorText();
  EXPECT_TRUE(*first);
  auto second = store_->insertDevice(device("123456789", "hash-two"));
  ASSERT_TRUE(second) << second.errorText();
  EXPECT_FALSE(*second);
  EXPECT_EQ(store_->tokenHash("123456789")->value_or(""), "hash-one");
  EXPECT_EQ(store_->deviceByTokenHash("hash-one")->value_or(""), "123456789");
  EXPECT_FALSE(store_->deviceByTokenHash("hash-two")->has_value());
}

// Lookups of unknown keys succeed with an empty optional rather than failing.
TEST_P(DeviceStoreTest, UnknownDevicesAndTokensAreAbsentNotErrors) {
  auto hash = store_->tokenHash("987654321");
  ASSERT_TRUE(hash);
  EXPECT_FALSE(hash->has_value());
  auto id = store_->deviceByTokenHash("nothing");
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->has_value());
}

// Quote and comment characters in IDs and hashes are stored and read back verbatim, and the table
// still accepts and returns an ordinary device afterwards.
TEST_P(DeviceStoreTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "1'); DROP TABLE devices; --";
  ASSERT_TRUE(store_->insertDevice(device(hostile, "h'\"; --")));
  EXPECT_EQ(store_->tokenHash(hostile)->value_or(""), "h'\"; --");
  EXPECT_EQ(store_->deviceByTokenHash("h'\"; --")->value_or(""), hostile);
  ASSERT_TRUE(store_->insertDevice(device("123456789", "x")));
  EXPECT_EQ(store_->tokenHash("123456789")->value_or(""), "x");
}

// The store holds hashToken of the issued token, and verify rejects an altered token, an empty
// token and a different device ID.
TEST_P(DeviceStoreTest, DeviceAuthIssuesVerifiableIdentitiesAndStoresOnlyTheHash) {
  DeviceAuth auth(*store_);
  auto issued = auth.registerDevice("0.41.2", "linux");
  ASSERT_TRUE(issued) << issued.errorText();
  EXPECT_TRUE(isDeviceId(issued->deviceId));
  EXPECT_EQ(store_->tokenHash(issued->deviceId)->value_or(""), hashToken(issued->deviceToken));
  EXPECT_TRUE(*auth.verify(issued->deviceId, issued->deviceToken));
  EXPECT_FALSE(*auth.verify(issued->deviceId, issued->deviceToken + "x"));
  EXPECT_FALSE(*auth.verify(issued->deviceId, ""));
  EXPECT_FALSE(*auth.verify("100000000", issued->deviceToken));
  EXPECT_EQ(auth.deviceForToken(issued->deviceToken)->value_or(""), issued->deviceId);
}

// Both backends run every case; the PostgreSQL ones skip when no instance is available.
INSTANTIATE_TEST_SUITE_P(Backends, DeviceStoreTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backendName);

// Wraps a real store and reports the first `taken` inserts as collisions, to drive the ID retry.
class CollidingStore final : public DeviceStore {
 public:
  CollidingStore(DeviceStore& real, int taken) : real_(real), taken_(taken) {}
  Status migrate() override { return real_.migrate(); }
  Result<bool> insertDevice(const DeviceRecord& d) override {
    ++attempts;
    // Post-decrement: with taken_ = 3 the first three calls see 3, 2 and 1 and report a collision,
    // the fourth sees 0 and reaches the real store, giving attempts = 4.
    if (taken_-- > 0) return false;
    return real_.insertDevice(d);
  }
  Result<std::optional<std::string>> tokenHash(std::string_view id) override { return real_.tokenHash(id); }
  Result<std::optional<std::string>> deviceByTokenHash(std::string_view h) override {
    return real_.deviceByTokenHash(h);
  }
  Result<int> schemaVersion() override { return real_.schemaVersion(); }
  // Counts every insert call, the faked collisions included.
  int attempts = 0;

 private:
  DeviceStore& real_;
  int taken_;
};

// With 1000 faked collisions no real insert is ever reached, so registration can only pass this
// test by giving up with its "no free device ID" error.
TEST(DeviceAuthTest, RegistrationRetriesTakenIdsAndGivesUpEventually) {
  const fs::path dir = fs::temp_directory_path() / ("velmor-auth-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto real = openSqliteStore(dir / "server.db");
  ASSERT_TRUE(real);
  ASSERT_TRUE((*real)->migrate());

  CollidingStore threeTaken(**real, 3);
  auto ok = DeviceAuth(threeTaken).registerDevice("v", "p");
  ASSERT_TRUE(ok) << ok.errorText();
  EXPECT_EQ(threeTaken.attempts, 4);

  CollidingStore allTaken(**real, 1000);
  auto full = DeviceAuth(allTaken).registerDevice("v", "p");
  ASSERT_FALSE(full);
  EXPECT_NE(full.errorText().find("no free device ID"), std::string::npos);
  fs::remove_all(dir);
}

// The server keeps its devices across a restart, with each backend.
class ServerPersistenceTest : public ::testing::TestWithParam<Backend> {};

// A device registered over HTTP must still sign in over WebSocket after the same server restarts
// on its same port and data directory.
TEST_P(ServerPersistenceTest, DeviceRegisteredBeforeRestartStillSignsIn) {
  testsupport::ServerProcess::Options opts;
  if (GetParam() == Backend::kPostgres) {
    std::string why;
    auto* pg = PostgresInstance::shared(&why);
    if (pg == nullptr) GTEST_SKIP() << why;
    opts.env.emplace_back("DATABASE_URL", pg->url());
  }
  testsupport::ServerProcess server(VELMOR_BIN_DIR, opts);
  const auto dev = testsupport::registerTestDevice(server.url());
  server.restart();

  auto ws = testsupport::WsClient::connect(server.port());
  auto reply = ws->registerAs(dev.deviceId, dev.deviceToken);
  ASSERT_TRUE(reply) << reply.errorText();
  EXPECT_EQ(*reply, R"({"kind":"registered","payload":null})");

  if (GetParam() == Backend::kSqlite) {
    // The SQLite file lives in the data directory, private to the server's user, and holds no token.
    const fs::path db = server.dataDir() / "server.db";
    ASSERT_TRUE(fs::exists(db));
    // Masking with perms::all drops the special bits, so the file must be exactly owner read and
    // write with nothing for group or others.
    EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(db, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The raw database bytes are searched for the plaintext token, which must not appear.
    EXPECT_EQ(bytes.find(dev.deviceToken), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerPersistenceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backendName);

}  // namespace
}  // namespace velmor::server
