/*
 * Checks the SQLite wrapper: opening creates a fixed schema and leaves an existing one alone,
 * constraints reject bad rows, chat retention keeps the cutoff second, statistics count rows and
 * clearing returns how many were removed. It also checks that the file ends up owner-only and that
 * a failed open reports a prefixed error. The fixture opens a new database in a temporary
 * directory for each test. `schemaObjects` lists the non-internal objects from sqlite_master as
 * "type:name".
 */
#include "app/internal/db/database.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmor::db {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // `tmp` is declared first, so the directory exists before the open and outlives the database
  // when the fixture is destroyed.
  std::shared_ptr<Database> db = Database::open(tmp / "app.db").value();

  std::vector<std::string> schemaObjects() {
    std::vector<std::string> out;
    (void)db->query(
        "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", {},
        [&](sqlite3_stmt* s) { out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    return out;
  }
};

TEST_F(DatabaseTest, FreshFileHasFiveTablesAndThreeIndexesAndReopenChangesNothing) {
  const std::vector<std::string> expected{"table:book_contacts",
                                          "table:book_groups",
                                          "table:book_push_queue",
                                          "table:chat_messages",
                                          "index:idx_chat_peer_ts",
                                          "index:idx_contacts_group",
                                          "index:idx_session_history_peer",
                                          "table:session_history"};
  auto objs = schemaObjects();
  // The query orders by name, but the expected list is not in "type:name" order, so both sides are
  // sorted before comparing.
  std::sort(objs.begin(), objs.end());
  auto want = expected;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(objs, want);

  // A table altered by someone else stays as it is on the next open.
  ASSERT_TRUE(db->exec("ALTER TABLE chat_messages ADD COLUMN extra TEXT"));
  ASSERT_TRUE(db->exec("INSERT INTO chat_messages VALUES ('m1','p','f','hi',1,'x')"));
  db.reset();
  db = Database::open(tmp / "app.db").value();
  EXPECT_EQ(*db->scalar("SELECT COUNT(*) FROM chat_messages"), 1);
  EXPECT_EQ(*db->scalar("SELECT COUNT(*) FROM pragma_table_info('chat_messages')"), 6);
}

TEST_F(DatabaseTest, ConstraintsHold) {
  // An unknown direction value is rejected.
  EXPECT_FALSE(db->exec(
      "INSERT INTO session_history (peer_device_id, direction, started_at) VALUES ('p','sideways',1)"));
  ASSERT_TRUE(db->exec("INSERT INTO book_contacts (id, device_id, updated_at) VALUES ('a','123',1)"));
  // A second contact with the same device_id is refused, and the error text names the UNIQUE
  // constraint.
  auto dup = db->exec("INSERT INTO book_contacts (id, device_id, updated_at) VALUES ('b','123',1)");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.errorText().find("UNIQUE"), std::string::npos);
}

TEST_F(DatabaseTest, ChatCleanupKeepsTheCutoffItself) {
  const std::time_t now = 1'800'000'000;
  const std::time_t cutoff = retentionCutoff(90, now);
  // The cutoff falls about 90 days before `now`, within an hour either way.
  EXPECT_NEAR(static_cast<double>(now - cutoff), 90.0 * 86400, 3600);
  ASSERT_TRUE(db->exec("INSERT INTO chat_messages VALUES ('keep','p','f','a',?)", {int64_t{cutoff}}));
  ASSERT_TRUE(db->exec("INSERT INTO chat_messages VALUES ('drop','p','f','b',?)", {int64_t{cutoff - 1}}));
  // The row stamped exactly at the cutoff stays and the row one second older is deleted, so
  // cleanup reports 1.
  EXPECT_EQ(*db->cleanupChat(90, now), 1);
  EXPECT_EQ(*db->scalar("SELECT COUNT(*) FROM chat_messages WHERE id = 'keep'"), 1);
}

TEST_F(DatabaseTest, StatsAndClearing) {
  // Clearing an empty chat table reports 0 rows.
  EXPECT_EQ(*db->clearChatHistory(), 0);
  auto a = db->recordSessionStart("111", "outgoing", 100);
  ASSERT_TRUE(a);
  ASSERT_TRUE(db->recordSessionStart("222", "incoming", 200));
  ASSERT_TRUE(db->recordSessionEnd(*a, 160));
  // Started at 100 and ended at 160 gives duration_sec 60.
  EXPECT_EQ(*db->scalar("SELECT duration_sec FROM session_history WHERE id = ?", {*a}), 60);
  ASSERT_TRUE(db->exec("INSERT INTO chat_messages VALUES ('m','p','f','x',1)"));
  ASSERT_TRUE(db->exec("INSERT INTO book_contacts (id, device_id, updated_at) VALUES ('c','1',1)"));

  // Two session rows, one chat row and one contact. userStats counts only the outgoing session as
  // outgoing.
  auto cs = db->cacheStats();
  EXPECT_EQ(cs.adCacheBytes, 0);
  EXPECT_EQ(cs.sessionHistoryRows, 2);
  EXPECT_EQ(cs.chatHistoryRows, 1);
  EXPECT_EQ(cs.bookContacts, 1);
  auto us = db->userStats();
  EXPECT_EQ(us.contactCount, 1);
  EXPECT_EQ(us.sessionTotal, 2);
  EXPECT_EQ(us.sessionOutgoing, 1);

  EXPECT_EQ(*db->clearChatHistory(), 1);
  EXPECT_EQ(db->cacheStats().chatHistoryRows, 0);
  EXPECT_EQ(*db->clearSessionHistory(), 2);
}

TEST(DatabaseOpen, FileIsPrivateWhetherNewOrLeftWithLooserPermissions) {
  test::TempDir tmp;
  const auto path = tmp / "app.db";
  // Under umask 022 a plain create would be readable by group and others. The umask is restored
  // right after the open, so later tests are unaffected.
  const mode_t old = ::umask(022);
  auto fresh = Database::open(path);
  ::umask(old);
  ASSERT_TRUE(fresh) << fresh.errorText();
  ASSERT_TRUE(fresh.value()->exec("INSERT INTO chat_messages VALUES ('m1','p','f','hi',1)"));
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  fresh.value().reset();

  // Loosens the existing file, then reopens it: open tightens it back to owner read and write and
  // keeps the stored row.
  std::filesystem::permissions(path, std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  auto reopened = Database::open(path);
  ASSERT_TRUE(reopened) << reopened.errorText();
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(*reopened.value()->scalar("SELECT COUNT(*) FROM chat_messages"), 1);
}

TEST(DatabaseOpen, UnopenableFileFails) {
  auto r = Database::open("/nonexistent-dir/app.db");
  ASSERT_FALSE(r);
  // rfind at position 0 checks that the error text starts with "open sqlite: ", since the parent
  // directory does not exist.
  EXPECT_EQ(r.errorText().rfind("open sqlite: ", 0), 0u) << r.errorText();
}

}  // namespace
}  // namespace velmor::db
