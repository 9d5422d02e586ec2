/*
 * Tests book::Store through test::BookFixture, which supplies a store, its database, a password
 * protector and a clock set with setNow; each test builds its own fixture or temporary directory,
 * so no state carries over. The tests cover list ordering, wildcard search, which copy wins when
 * an upsert meets an existing row, the rule that a device ID and label pair is unique, how edits
 * stamp rows, and how saved passwords are sealed. The last tests build a database in an older
 * schema where device_id alone was unique, then open it and compare row dumps and sqlite_master
 * text across reopenings. The helpers read raw columns with direct SQL, so checks see what is
 * stored rather than what Store decodes.
 */
#include "app/internal/book/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/book/book_fixture.h"

namespace velmor::book {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Keeps the labels in the order the store returned them, so ElementsAre checks the ordering as
// well as the contents.
std::vector<std::string> labelsOf(const std::vector<Contact>& cs) {
  std::vector<std::string> out;
  out.reserve(cs.size());
  for (const auto& c : cs) out.push_back(c.label);
  return out;
}

// Only these four fields are set; every other field keeps Contact's defaults.
Contact contact(std::string id, std::string device, std::string label, int64_t updatedAt) {
  Contact c;
  c.id = std::move(id);
  c.deviceId = std::move(device);
  c.label = std::move(label);
  c.updatedAt = updatedAt;
  return c;
}

// Reads password_enc straight from the table, bypassing Store's decoding. If no row matches, the
// callback never runs and the result stays empty.
std::string storedPassword(db::Database& d, const std::string& id) {
  std::string out;
  EXPECT_TRUE(d.query("SELECT password_enc FROM book_contacts WHERE id=?", {id}, [&](sqlite3_stmt* s) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }));
  return out;
}

TEST(BookStore, ListsInBinaryOrderAndSearchesWithWildcards) {
  test::BookFixture f;
  ASSERT_TRUE(f.store().upsertGroup({"g1", "beta", "#111111", 1, 1}));
  ASSERT_TRUE(f.store().upsertGroup({"g2", "alpha", "#222222", 1, 1}));
  // This group has sort order 0 against 1 for the others, so it lists first despite its name.
  ASSERT_TRUE(f.store().upsertGroup({"g3", "Zulu", "#333333", 0, 1}));
  ASSERT_TRUE(f.store().upsertGroup({"g4", "Alpha", "#444444", 1, 1}));
  auto groups = f.store().listGroups();
  ASSERT_TRUE(groups) << groups.errorText();
  std::vector<std::string> names;
  for (const auto& g : *groups) names.push_back(g.name);
  // Sort order first; then binary text order, upper case before lower case.
  EXPECT_THAT(names, ElementsAre("Zulu", "Alpha", "alpha", "beta"));

  // The arguments to addContact are device, label, password, group ID and notes; the password and
  // group are left empty here.
  auto add = [&](const std::string& device, const std::string& label, const std::string& notes) {
    auto c = f.store().addContact(device, label, "", std::nullopt, notes);
    ASSERT_TRUE(c) << c.errorText();
  };
  add("333333333", "alpha", "");
  // The underscore in these notes gives the "_" and "Z_d" cases below something to match beyond
  // the label and device.
  add("222222222", "Zed", "office_pc");
  add("111111111", "", "");
  add("444444444", "alpha", "");
  auto all = f.store().listContacts();
  ASSERT_TRUE(all);
  // The empty label sorts first, and "Zed" comes before "alpha" because in binary order 'Z' (0x5A)
  // is below 'a' (0x61).
  EXPECT_THAT(labelsOf(*all), ElementsAre("", "Zed", "alpha", "alpha"));
  EXPECT_EQ((*all)[2].deviceId, "333333333");  // same label: by device ID

  // Each case pairs a query with the sorted device IDs it must find. "%" and "_" act as wildcards
  // rather than literal characters, and matching ignores case, so "ALPH" finds both "alpha"
  // contacts and "zed" finds "Zed".
  struct Case {
    std::string query;
    std::vector<std::string> devices;
  } cases[] = {
      {"", {"111111111", "222222222", "333333333", "444444444"}},
      {"%", {"111111111", "222222222", "333333333", "444444444"}},
      // "_" matches any one character: every contact with some text anywhere (device IDs always).
      {"_", {"111111111", "222222222", "333333333", "444444444"}},
      {"ALPH", {"333333333", "444444444"}},
      {"Z_d", {"222222222"}},
      {"zed", {"222222222"}},
      {"2222", {"222222222"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto found = f.store().searchContacts(c.query);
    ASSERT_TRUE(found) << found.errorText();
    std::vector<std::string> devices;
    for (const auto& x : *found) devices.push_back(x.deviceId);
    // Sorted because search results are checked as a set here, not for their order.
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, c.devices) << "query " << c.query;
  }
}

// Each case first stores a group and a contact stamped 100, then writes a second copy stamped 99,
// 100 or 101. A group is replaced only by a strictly newer stamp (101), but a contact is also
// replaced by an equal one (100).
TEST(BookStore, NewerCopiesWinGroupsStrictlyContactsOnEqualTimes) {
  struct Case {
    int64_t updatedAt;
    bool groupReplaced;
    bool contactReplaced;
  } cases[] = {{99, false, false}, {100, false, true}, {101, true, true}};
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one case's winning copy from becoming the next case's
    // starting row.
    test::BookFixture g;
    ASSERT_TRUE(g.store().upsertGroup({"g", "Home", "#000000", 2, 100}));
    ASSERT_TRUE(g.store().upsertContact(contact("c", "123456789", "PC", 100)));
    ASSERT_TRUE(g.store().upsertGroup({"g", "Work", "#ffffff", 5, c.updatedAt}));
    ASSERT_TRUE(g.store().upsertContact(contact("c", "987654321", "Laptop", c.updatedAt)));
    auto groups = g.store().listGroups();
    auto contacts = g.store().listContacts();
    ASSERT_TRUE(groups && contacts);
    ASSERT_EQ(groups->size(), 1u);
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_EQ(groups->front().name == "Work", c.groupReplaced) << c.updatedAt;
    EXPECT_EQ(groups->front().sortOrder == 5, c.groupReplaced) << c.updatedAt;
    EXPECT_EQ(contacts->front().label == "Laptop", c.contactReplaced) << c.updatedAt;
    // A contact that was not replaced must keep its original stamp of 100 as well as its old
    // label.
    EXPECT_EQ(contacts->front().updatedAt, c.contactReplaced ? c.updatedAt : 100);
  }
}

// The uniqueness rule covers the pair of device ID and label, not the device ID alone.
TEST(BookStore, ADeviceMayBeKeptUnderTwoLabelsButNotTwiceUnderOne) {
  test::BookFixture f;
  auto first = f.store().addContact("123456789", "Home", "", std::nullopt, "");
  ASSERT_TRUE(first);
  auto same = f.store().addContact("123456789", "Home", "", std::nullopt, "");
  ASSERT_FALSE(same);
  // The store prefixes the SQLite error with the operation's name.
  EXPECT_THAT(same.errorText(), HasSubstr("add contact: UNIQUE constraint failed"));
  auto other = f.store().addContact("123456789", "Home (imported)", "", std::nullopt, "");
  ASSERT_TRUE(other) << other.errorText();

  // Every other way of writing a row refuses the pair too, when it belongs to another id.
  EXPECT_FALSE(f.store().insertContact(contact("x", "123456789", "Home", 1)));
  // An upsert under the new id "y" is refused too, because the clash is on the device and label
  // pair, not on the id.
  EXPECT_FALSE(f.store().upsertContact(contact("y", "123456789", "Home", 1)));
  // Renaming the second row to "Home" would collide with the first row's pair.
  EXPECT_FALSE(f.store().updateContact(other->id, "123456789", "Home", "", std::nullopt, ""));
  Contact moved = *other;
  moved.label = "Home";
  EXPECT_FALSE(f.store().overwriteContact(moved));
  // Its own row may keep its pair.
  EXPECT_TRUE(f.store().updateContact(first->id, "123456789", "Home", "", std::nullopt, "notes"));
  // Still two rows: none of the refused writes added or removed anything.
  EXPECT_EQ(f.store().listContacts()->size(), 2u);
}

TEST(BookStore, EditsStampTheirRowsAndDeletingAGroupUngroupsItsContacts) {
  test::BookFixture f;
  // The clock set here is what the store uses for updatedAt and lastConnected.
  f.setNow(1000);
  auto g = f.store().addGroup("Office", "");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->color, "");  // stored as given, not the column default
  EXPECT_EQ(g->sortOrder, 0);
  // Stamped 1001, one more than addGroup's 1000, so this strictly newer copy wins and sets sort
  // order 7.
  ASSERT_TRUE(f.store().upsertGroup({g->id, "Office", "", 7, 1001}));
  auto c = f.store().addContact("123456789", "PC", "", g->id, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->updatedAt, 1000);
  EXPECT_EQ(c->lastConnected, std::nullopt);

  f.setNow(2000);
  ASSERT_TRUE(f.store().updateGroup(g->id, "Office 2", "#abcdef"));
  // At 2000, updateGroup stamps the group but keeps its sort order of 7; touchContact sets
  // lastConnected and leaves updatedAt at 1000, as checked below.
  ASSERT_TRUE(f.store().touchContact(c->id));
  auto groups = f.store().listGroups();
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->front(), (Group{g->id, "Office 2", "#abcdef", 7, 2000}));
  auto touched = f.store().listContacts(g->id);
  ASSERT_TRUE(touched);
  ASSERT_EQ(touched->size(), 1u);
  EXPECT_EQ(touched->front().lastConnected, 2000);
  EXPECT_EQ(touched->front().updatedAt, 1000);

  f.setNow(3000);
  // This edit at 3000 sets updatedAt to 3000 while keeping lastConnected at 2000.
  ASSERT_TRUE(f.store().updateContact(c->id, "123456789", "PC", "", g->id, "desk"));
  // Deleting the group leaves its contact in place with no group, rather than deleting it.
  ASSERT_TRUE(f.store().deleteGroup(g->id));
  EXPECT_THAT(*f.store().listGroups(), IsEmpty());
  EXPECT_THAT(*f.store().listContacts(g->id), IsEmpty());
  auto all = f.store().listContacts();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().groupId, std::nullopt);
  EXPECT_EQ(all->front().updatedAt, 3000);      // the deletion does not stamp it
  EXPECT_EQ(all->front().lastConnected, 2000);  // an edit keeps it

  // Unknown ids are no error.
  EXPECT_TRUE(f.store().updateGroup("nope", "x", "y"));
  EXPECT_TRUE(f.store().deleteContact("nope"));
  EXPECT_TRUE(f.store().touchContact("nope"));
  ASSERT_TRUE(f.store().deleteContact(c->id));
  // Deleting the last real contact brings the contact count in stats to zero.
  EXPECT_EQ(f.store().stats().contactCount, 0);
}

TEST(BookStore, SavedPasswordsAreSealedInTheDatabaseAndOlderClearOnesStillRead) {
  test::BookFixture f;
  auto sealed = f.store().addContact("111111111", "A", "s3cret", std::nullopt, "");
  auto none = f.store().addContact("222222222", "B", "", std::nullopt, "");
  ASSERT_TRUE(sealed && none);
  // The stored form must differ from the plain password and be recognized by the protector as
  // sealed.
  const std::string raw = storedPassword(f.database(), sealed->id);
  EXPECT_NE(raw, "s3cret");
  EXPECT_TRUE(f.protector().isProtected(raw));
  // An empty password is stored as an empty string, not sealed.
  EXPECT_EQ(storedPassword(f.database(), none->id), "");

  // A version that kept them in clear wrote this row.
  ASSERT_TRUE(
      f.database().exec("INSERT INTO book_contacts (id, device_id, label, password_enc, updated_at) VALUES "
                        "('old', '333333333', "
                        "'C', 'clear-one', 1)"));
  // And this one was sealed under a key this user no longer has.
  auto foreign = test::BookFixture().protector().protect("lost");
  // This value comes from a second, throwaway fixture, so it is sealed under a key this test's
  // protector does not have.
  ASSERT_TRUE(foreign);
  // The sealed value is bound as a parameter rather than spliced into the SQL.
  ASSERT_TRUE(f.database().exec(
      "INSERT INTO book_contacts (id, device_id, label, password_enc, notes, updated_at) VALUES ('lost', "
      "'444444444', 'D', ?, 'kept', 1)",
      {*foreign}));

  // Listing must succeed even with a row whose password cannot be unsealed.
  auto all = f.store().listContacts();
  ASSERT_TRUE(all) << all.errorText();
  std::map<std::string, Contact> byLabel;
  for (const auto& c : *all) byLabel[c.label] = c;
  EXPECT_EQ(byLabel["A"].password, "s3cret");
  EXPECT_EQ(byLabel["B"].password, "");
  // An unsealed value from the older row is returned as it stands.
  EXPECT_EQ(byLabel["C"].password, "clear-one");
  // A password that cannot be unsealed reads as empty, while the row's other fields, such as its
  // notes, are still returned.
  EXPECT_EQ(byLabel["D"].password, "");
  EXPECT_EQ(byLabel["D"].notes, "kept");

  // Every writing path seals.
  Contact c = contact("new", "555555555", "E", 5);
  c.password = "pw";
  // All three writers use the same id "new": insertContact creates the row, then overwriteContact
  // and upsertContact replace it. The upsert carries the same stamp of 5, which is enough for
  // contacts, as the earlier test shows.
  for (auto write :
       {&book::Store::insertContact, &book::Store::overwriteContact, &book::Store::upsertContact}) {
    ASSERT_TRUE((f.store().*write)(c));
    EXPECT_TRUE(f.protector().isProtected(storedPassword(f.database(), "new")));
  }
  ASSERT_TRUE(f.store().updateContact("new", "555555555", "E", "pw2", std::nullopt, ""));
  EXPECT_TRUE(f.protector().isProtected(storedPassword(f.database(), "new")));
  // Searching by the device ID returns the password decoded from the value updateContact sealed.
  EXPECT_EQ(f.store().searchContacts("555555555")->front().password, "pw2");
}

// The tables as the first versions of the program created them: one contact per device ID.
constexpr const char* kFirstContactsTable = R"sql(
CREATE TABLE book_groups (
  id         TEXT PRIMARY KEY,
  name       TEXT NOT NULL,
  color      TEXT NOT NULL DEFAULT '#6366f1',
  sort_order INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE book_contacts (
  id             TEXT PRIMARY KEY,
  device_id      TEXT NOT NULL UNIQUE,
  label          TEXT NOT NULL DEFAULT '',
  password_enc   TEXT NOT NULL DEFAULT '',
  group_id       TEXT REFERENCES book_groups(id) ON DELETE SET NULL,
  notes          TEXT NOT NULL DEFAULT '',
  last_connected INTEGER,
  updated_at     INTEGER NOT NULL
);
CREATE INDEX idx_contacts_group ON book_contacts (group_id);
INSERT INTO book_groups VALUES ('g1', 'Home', '#6366f1', 3, 10);
INSERT INTO book_contacts VALUES ('c1', '111111111', 'Desk', 'clear', 'g1', 'n1', 42, 11);
INSERT INTO book_contacts VALUES ('c2', '222222222', '', '', NULL, '', NULL, 12);
INSERT INTO book_contacts VALUES ('c3', '333333333', 'Lab', '', 'missing-group', 'n3', 7, 13);
)sql";

// Produces one line per row, ordered by id, with the columns joined by '|'. IFNULL is needed on
// the nullable columns because in SQL, joining anything with NULL makes the whole line NULL.
std::string dumpRows(db::Database& d) {
  std::string out;
  EXPECT_TRUE(
      d.query("SELECT id || '|' || device_id || '|' || label || '|' || password_enc || '|' || "
              "IFNULL(group_id, 'NULL') || "
              "'|' || notes || '|' || IFNULL(last_connected, 'NULL') || '|' || updated_at FROM book_contacts "
              "ORDER BY id",
              {}, [&](sqlite3_stmt* s) {
                out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + "\n";
              }));
  return out;
}

// Lists every sqlite_master entry, indexes included. IFNULL covers entries such as automatic
// indexes, whose sql is NULL.
std::string schemaText(db::Database& d) {
  std::string out;
  EXPECT_TRUE(d.query("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name",
                      {}, [&](sqlite3_stmt* s) {
                        out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + "\n";
                      }));
  return out;
}

TEST(BookStore, ADatabaseOfTheFirstSchemaKeepsEveryRowAndGetsTheLabelRule) {
  test::TempDir dir;
  {
    // The old schema is written with raw sqlite3 so that Database::open has not yet run against
    // this file.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "app.db").c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, kFirstContactsTable, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_close(h);
  }
  // Opening the file upgrades it to the device and label rule.
  auto opened = db::Database::open(dir / "app.db");
  ASSERT_TRUE(opened) << opened.errorText();
  auto& d = **opened;
  // Every value survives the upgrade, including c3's group ID that points at no group.
  EXPECT_EQ(dumpRows(d),
            "c1|111111111|Desk|clear|g1|n1|42|11\n"
            "c2|222222222|||NULL||NULL|12\n"
            "c3|333333333|Lab||missing-group|n3|7|13\n");
  EXPECT_EQ(*d.scalar("SELECT COUNT(*) FROM book_groups WHERE id='g1' AND sort_order=3"), 1);
  EXPECT_EQ(*d.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_contacts_group'"), 1);

  // Under the old schema this insert would fail, since device_id alone was unique; after the
  // upgrade a new label is enough.
  ASSERT_TRUE(d.exec(
      "INSERT INTO book_contacts (id, device_id, label, updated_at) VALUES ('c4','111111111','Other',1)"));
  // The same device with the same label is still refused, and the error names both columns of the
  // new rule.
  auto dup = d.exec(
      "INSERT INTO book_contacts (id, device_id, label, updated_at) VALUES ('c5','111111111','Desk',1)");
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup.errorText(),
              HasSubstr("UNIQUE constraint failed: book_contacts.device_id, book_contacts.label"));

  // Upgraded once: the next opening finds nothing to do and changes nothing.
  const std::string schema = schemaText(d);
  const std::string rows = dumpRows(d);
  // Closes the first handle before the file is opened again.
  opened->reset();
  auto again = db::Database::open(dir / "app.db");
  ASSERT_TRUE(again);
  EXPECT_EQ(schemaText(**again), schema);
  EXPECT_EQ(dumpRows(**again), rows);
}

// When the old table has a column beyond the eight known ones, the upgrade does not touch it:
// device_id stays unique, and all three rows remain.
TEST(BookStore, AFirstSchemaTableWithColumnsOfSomeoneElsesIsLeftAsItIs) {
  test::TempDir dir;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "app.db").c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, kFirstContactsTable, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "ALTER TABLE book_contacts ADD COLUMN extra TEXT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  auto opened = db::Database::open(dir / "app.db");
  ASSERT_TRUE(opened) << opened.errorText();
  // Nine columns are the eight of the first schema plus the added "extra".
  EXPECT_EQ(*(*opened)->scalar("SELECT COUNT(*) FROM pragma_table_info('book_contacts')"), 9);
  EXPECT_EQ(*(*opened)->scalar("SELECT COUNT(*) FROM book_contacts"), 3);
  // Refused because device_id alone is still unique in this table.
  EXPECT_FALSE((*opened)->exec(
      "INSERT INTO book_contacts (id, device_id, label, updated_at) VALUES ('c4','111111111','Other',1)"));
}

TEST(BookStore, ADatabaseOfTheCurrentSchemaPassesThroughUnchanged) {
  test::BookFixture f;
  ASSERT_TRUE(f.store().upsertGroup({"g", "Home", "#123456", 1, 5}));
  Contact c = contact("c", "123456789", "PC", 9);
  c.groupId = "g";
  c.lastConnected = 8;
  c.password = "pw";
  ASSERT_TRUE(f.store().upsertContact(c));
  ASSERT_TRUE(f.store().addContact("123456789", "PC 2", "", std::nullopt, "n"));
  const std::string schema = schemaText(f.database());
  const std::string rows = dumpRows(f.database());

  // The second fixture must read the same schema and rows from the database without rewriting
  // anything.
  auto reopened = f.reopened();
  EXPECT_EQ(schemaText(reopened->database()), schema);
  EXPECT_EQ(dumpRows(reopened->database()), rows);
  auto back = reopened->store().listContacts();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  // Compares the whole contact, decoded password included. It lists first because "PC" sorts
  // before "PC 2".
  EXPECT_EQ(back->front(), c);
}

}  // namespace
}  // namespace velmor::book
