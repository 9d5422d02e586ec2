// The account store against real databases: a SQLite file, and a private PostgreSQL server when one can
// be started here. Both run the same cases, since both run the same schema and statements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/account/account_store.h"
#include "server/device_store.h"
#include "server/migrations.h"
#include "tests/server/postgres_instance.h"

namespace velmor::server::account {
namespace {

namespace fs = std::filesystem;
using testsupport::PostgresInstance;

// Every AccountStoreTest case runs once per backend.
enum class Backend { kSqlite, kPostgres };

// Supplies the suffix that tells the two backends apart in test names.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

class AccountStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // SQLite gets a fresh directory named by process id and test name, so runs never share a file.
  // PostgreSQL uses a shared server whose tables are dropped first. Both then migrate and hold
  // accounts acc-a and acc-b.
  void SetUp() override {
    // Starts as an error, so a branch that never opens a connection fails the ASSERT below.
    Result<std::shared_ptr<SqlConnection>> db = Error{};
    if (GetParam() == Backend::kSqlite) {
      dir_ = fs::temp_directory_path() / ("velmor-accounts-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
      // Clears anything left from an earlier run with the same process id and test name.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      db = openSqliteConnection(dir_ / "server.db");
    } else {
      std::string why;
      auto* pg = PostgresInstance::shared(&why);
      // GTEST_SKIP returns from SetUp, and the test body is then skipped.
      if (pg == nullptr) GTEST_SKIP() << why;
      // The server is shared between tests, so its tables are dropped to give each test an empty
      // database.
      ASSERT_TRUE(PostgresInstance::dropAllTables(pg->url()));
      db = openPostgresConnection(pg->url());
    }
    ASSERT_TRUE(db) << db.errorText();
    db_ = *db;
    // Migration runs before makeAccountStore and before any account is created, so the schema
    // exists when the statements run.
    ASSERT_TRUE(db_->migrate());
    store_ = makeAccountStore(db_);
    // createAccount yields a Result of bool; dereferencing asserts both that the call worked and
    // that the account was new.
    ASSERT_TRUE(*store_->createAccount(account("acc-a", "a@example.com")));
    ASSERT_TRUE(*store_->createAccount(account("acc-b", "b@example.com")));
  }

  void TearDown() override {
    // The store and the connection are released before the SQLite directory is removed.
    store_.reset();
    db_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The fixed hash, salt and creation time are compared back in AnE_mailHasOneAccount.
  static AccountRecord account(std::string id, std::string email) {
    return AccountRecord{std::move(id), std::move(email), "$argon2id$hash", "c2FsdA==", 1700000000};
  }

  // A contact with no group and never connected; only its id and update time vary.
  static BookContact contact(std::string id, int64_t updatedAt) {
    return BookContact{std::move(id), "123456789", "label",      "sealed",
                       std::nullopt,  "",          std::nullopt, updatedAt};
  }

  fs::path dir_;
  std::shared_ptr<SqlConnection> db_;
  std::unique_ptr<AccountStore> store_;
};

TEST_P(AccountStoreTest, AnE_mailHasOneAccount) {
  // A duplicate e-mail is not an error: the call succeeds and reports false, and the first account
  // keeps the address.
  auto again = store_->createAccount(account("acc-c", "a@example.com"));
  ASSERT_TRUE(again) << again.errorText();
  EXPECT_FALSE(*again);
  auto found = store_->accountByEmail("a@example.com");
  ASSERT_TRUE(found) << found.errorText();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, "acc-a");
  EXPECT_EQ((*found)->passwordHash, "$argon2id$hash");
  EXPECT_EQ((*found)->bookSalt, "c2FsdA==");
  EXPECT_EQ((*found)->createdAt, 1700000000);
  EXPECT_FALSE(store_->accountByEmail("nobody@example.com")->has_value());
  // The schema version equals the last migration's, so migrate applied every step.
  EXPECT_EQ(*db_->schemaVersion(), migrations().back().version);
}

TEST_P(AccountStoreTest, TokensFindTheirAccountUntilTheyExpireAndPruningTakesOnlyExpiredOnes) {
  // A token is found only while the time given is below its last number: h-old is found at 199 but
  // not at 200.
  ASSERT_TRUE(store_->addToken({"h-old", "acc-a", "123456789", 100, 200}));
  ASSERT_TRUE(store_->addToken({"h-new", "acc-a", "", 150, 1000}));
  ASSERT_TRUE(store_->addToken({"h-b", "acc-b", "", 100, 200}));
  EXPECT_EQ(store_->accountByToken("h-old", 199)->value().id, "acc-a");
  EXPECT_FALSE(store_->accountByToken("h-old", 200)->has_value());
  EXPECT_FALSE(store_->accountByToken("unknown", 0)->has_value());

  // Pruning at 500 removes acc-a's h-old (expiring at 200) and keeps h-new (expiring at 1000).
  ASSERT_TRUE(store_->pruneTokens("acc-a", 500));
  // Asking at 150, before h-old's expiry, shows it was deleted rather than merely expired.
  EXPECT_FALSE(store_->accountByToken("h-old", 150)->has_value());
  EXPECT_EQ(store_->accountByToken("h-new", 500)->value().email, "a@example.com");
  // Another account's tokens are its own business.
  EXPECT_EQ(store_->accountByToken("h-b", 150)->value().id, "acc-b");
}

// putGroup and putContact return the copy stored after the call. An older updatedAt leaves the
// stored one, an equal one replaces it, a newer one replaces it. The last argument is the
// account's item limit.
TEST_P(AccountStoreTest, TheNewerCopyWinsAndEqualTimesReplace) {
  BookGroup g{"g1", "Work", "#f00", 1, 100};
  EXPECT_EQ(store_->putGroup("acc-a", g, 10)->value(), g);
  const BookGroup older{"g1", "Old", "#000", 9, 99};
  EXPECT_EQ(store_->putGroup("acc-a", older, 10)->value(), g);
  const BookGroup same{"g1", "Same time", "#0f0", 2, 100};
  EXPECT_EQ(store_->putGroup("acc-a", same, 10)->value(), same);
  const BookGroup newer{"g1", "New", "#00f", 3, 101};
  EXPECT_EQ(store_->putGroup("acc-a", newer, 10)->value(), newer);
  EXPECT_EQ(*store_->groups("acc-a"), std::vector<BookGroup>{newer});

  BookContact c = contact("c1", 50);
  c.groupId = "g1";
  c.lastConnected = 40;
  EXPECT_EQ(store_->putContact("acc-a", c, 10)->value(), c);
  BookContact stale = contact("c1", 49);
  EXPECT_EQ(store_->putContact("acc-a", stale, 10)->value(), c);
  // The newer copy replaces the whole row, so groupId and lastConnected go back to empty.
  BookContact fresh = contact("c1", 51);  // back to no group and never connected
  EXPECT_EQ(store_->putContact("acc-a", fresh, 10)->value(), fresh);
}

// The same item id under two accounts is two items. B's older timestamp is not compared with A's
// copy, and B's deletes leave A's items alone.
TEST_P(AccountStoreTest, AccountsNeverSeeOrTouchEachOthersItems) {
  const BookGroup a{"same-id", "A's", "", 0, 10};
  const BookGroup b{"same-id", "B's", "", 0, 5};
  ASSERT_TRUE(store_->putGroup("acc-a", a, 10));
  ASSERT_TRUE(store_->putGroup("acc-b", b, 10));  // older than A's copy, yet stored: another item
  ASSERT_TRUE(store_->putContact("acc-a", contact("c", 1), 10));
  EXPECT_EQ(*store_->groups("acc-a"), std::vector<BookGroup>{a});
  EXPECT_EQ(*store_->groups("acc-b"), std::vector<BookGroup>{b});
  EXPECT_TRUE(store_->contacts("acc-b")->empty());

  ASSERT_TRUE(store_->deleteGroup("acc-b", "same-id"));
  ASSERT_TRUE(store_->deleteContact("acc-b", "c"));
  EXPECT_EQ(*store_->groups("acc-a"), std::vector<BookGroup>{a});
  EXPECT_EQ(store_->contacts("acc-a")->size(), 1u);
  EXPECT_TRUE(store_->groups("acc-b")->empty());
}

// With a limit of 3, a fourth new id is refused by an empty optional, not by an error. Updates to
// stored ids still pass, and deleting an absent id succeeds. Each delete frees room for one new
// item.
TEST_P(AccountStoreTest, AFullBookRefusesNewItemsButStillTakesChangesAndDeletesAreIdempotent) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(store_->putContact("acc-a", contact("c" + std::to_string(i), i), 3)->has_value());
  auto refused = store_->putContact("acc-a", contact("c3", 9), 3);
  ASSERT_TRUE(refused) << refused.errorText();
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(store_->contacts("acc-a")->size(), 3u);
  EXPECT_TRUE(store_->putContact("acc-a", contact("c1", 7), 3)->has_value());
  // The other account's room is its own.
  EXPECT_TRUE(store_->putContact("acc-b", contact("c3", 9), 3)->has_value());

  ASSERT_TRUE(store_->deleteContact("acc-a", "c0"));
  ASSERT_TRUE(store_->deleteContact("acc-a", "c0"));
  ASSERT_TRUE(store_->deleteContact("acc-a", "never-there"));
  EXPECT_TRUE(store_->putContact("acc-a", contact("c3", 9), 3)->has_value());

  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(store_->putGroup("acc-a", {"g" + std::to_string(i), "", "", 0, 0}, 2)->has_value());
  EXPECT_FALSE(store_->putGroup("acc-a", {"g2", "", "", 0, 0}, 2)->has_value());
  ASSERT_TRUE(store_->deleteGroup("acc-a", "g0"));
  EXPECT_TRUE(store_->putGroup("acc-a", {"g2", "", "", 0, 0}, 2)->has_value());
}

TEST_P(AccountStoreTest, ListsComeByUpdateTimeThenIdAndValuesComeBackByteForByte) {
  BookContact odd = contact("b", 20);
  // Quotes, control bytes, DEL, SQL text and multi-byte UTF-8 must be stored and read back
  // unchanged.
  odd.passwordEnc = "v1:\x01\x7f'\"; DROP TABLE book_contacts; --\xe2\x82\xac";
  odd.label = "Robert'); DROP TABLE accounts;--";
  odd.notes = std::string(4096, 'n');
  // A negative lastConnected must round-trip like any other whole number.
  odd.lastConnected = -5;
  ASSERT_TRUE(store_->putContact("acc-a", odd, 10));
  ASSERT_TRUE(store_->putContact("acc-a", contact("a", 20), 10));
  ASSERT_TRUE(store_->putContact("acc-a", contact("c", 10), 10));
  ASSERT_TRUE(store_->putContact("acc-a", contact("z", INT64_MAX), 10));
  auto list = store_->contacts("acc-a");
  ASSERT_TRUE(list) << list.errorText();
  std::vector<std::string> ids;
  for (const auto& c : *list) ids.push_back(c.id);
  // c (10) comes first, a and b tie at 20 and are ordered by id, and z at INT64_MAX is last.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "z"}));
  EXPECT_EQ((*list)[2], odd);
  EXPECT_EQ((*list)[3].updatedAt, INT64_MAX);
  // The accounts table still answers after a label holding DROP text was stored.
  EXPECT_TRUE(store_->accountByEmail("a@example.com")->has_value());
}

// The device store works on the connection the account store uses. Calling its migrate again
// leaves the account rows in place.
TEST_P(AccountStoreTest, DevicesAndAccountsShareOneMigratedConnection) {
  auto devices = makeDeviceStore(db_);
  ASSERT_TRUE(devices->insertDevice({"123456789", "hash", "0.41.2", "linux", 1}));
  EXPECT_EQ(devices->tokenHash("123456789")->value_or(""), "hash");
  ASSERT_TRUE(devices->migrate());
  EXPECT_EQ(store_->accountByEmail("b@example.com")->value().id, "acc-b");
}

// On a machine without PostgreSQL, the Postgres instances skip in SetUp.
INSTANTIATE_TEST_SUITE_P(Backends, AccountStoreTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backendName);

}  // namespace
}  // namespace velmor::server::account
