// The portable JSON book and the import merge, on real books.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/book/import_merge.h"
#include "app/internal/book/portable_format.h"
#include "tests/book/book_fixture.h"

namespace velmor::book {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// 1'600'000'000 is written as 2020-09-13T12:26:40Z, as the first test checks.
constexpr int64_t kLastConnected = 1'600'000'000;
constexpr int64_t kMergeTime = 1'700'000'500;

// 120'000'000 ns is written as ".12Z": trailing zeros are dropped and a zero offset becomes Z.
const Timestamp kExportTime = Timestamp{1'700'000'000, 120'000'000, 0};

// A book of two groups and three contacts, one without a group, one with a saved password.
void fillBook(Store& s) {
  auto home = s.addGroup("Home", "#22c55e");
  auto work = s.addGroup("Work", "#3b82f6");
  ASSERT_TRUE(home && work);
  // Gives Work sort order 2 and a later update time. The import test can then show that sort
  // orders are not carried over.
  ASSERT_TRUE(s.upsertGroup({work->id, "Work", "#3b82f6", 2, work->updatedAt + 1}));
  auto desk = s.addContact("111111111", "Desk", "pw1", home->id, "upstairs");
  ASSERT_TRUE(desk);
  ASSERT_TRUE(s.addContact("222222222", "", "", std::nullopt, ""));
  // The fields run id, device id, label, password, group id, notes, last connected, updated at.
  // Upserting sets an id and a connection time that addContact does not take.
  Contact lab{"lab-id", "333333333", "Lab <&> \xe2\x80\xa8", "", work->id, "line\nbreak", kLastConnected, 1};
  ASSERT_TRUE(s.upsertContact(lab));
}

// What a contact looks like to a user: everything but the ids, with its group by name.
struct Seen {
  std::string deviceId, label, password, group, notes;
  std::optional<int64_t> lastConnected;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.deviceId << ", " << s.label << ", " << s.password << ", " << s.group << ", " << s.notes
      << ", " << (s.lastConnected ? std::to_string(*s.lastConnected) : "(never)") << "}";
}

// Follows the store's list order. A contact without a group shows "", and so does one whose group
// id is not in the list, since operator[] inserts an empty name.
std::vector<Seen> seen(Store& s) {
  std::map<std::string, std::string> names;
  const auto groups = s.listGroups().value();
  for (const auto& g : groups) names[g.id] = g.name;
  const auto contacts = s.listContacts().value();
  std::vector<Seen> out;
  out.reserve(contacts.size());
  for (const auto& c : contacts) {
    out.push_back(
        {c.deviceId, c.label, c.password, c.groupId ? names[*c.groupId] : "", c.notes, c.lastConnected});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> groupsSeen(Store& s) {
  const auto groups = s.listGroups().value();
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.emplace_back(g.name, g.color);
  return out;
}

TEST(PortableBook, AJsonExportImportsIntoAnEmptyBookAsTheSameGroupsAndContactsWithoutPasswords) {
  test::BookFixture from;
  fillBook(from.store());
  // kLeaveOut drops passwords from the document.
  auto doc = buildExport(from.store(), "987654321", Passwords::kLeaveOut, kExportTime);
  ASSERT_TRUE(doc) << doc.errorText();
  const std::string text = encodeBook(*doc, 2);
  EXPECT_THAT(text, StartsWith("{\n  \"format\": \"zpq-book\",\n  \"version\": 1,\n"
                               "  \"exported_at\": \"2023-11-14T22:13:20.12Z\",\n"
                               "  \"source_device_id\": \"987654321\",\n  \"groups\": [\n"));
  // Not even the key is written, so no password field can appear in the text.
  EXPECT_THAT(text, Not(HasSubstr("password")));
  EXPECT_THAT(text, HasSubstr("\"last_connected\": \"2020-09-13T12:26:40Z\""));

  test::BookFixture to;
  auto result = importJson(to.store(), text, Strategy::kSkip);
  ASSERT_TRUE(result) << result.errorText();
  EXPECT_EQ(result->added, 3);
  EXPECT_EQ(result->updated + result->skipped, 0);
  EXPECT_THAT(result->errors, IsEmpty());

  // Imported groups start at sort order 0, so they list by name.
  EXPECT_THAT(groupsSeen(to.store()), ElementsAre(std::pair<std::string, std::string>{"Home", "#22c55e"},
                                                  std::pair<std::string, std::string>{"Work", "#3b82f6"}));
  auto want = seen(from.store());
  // The source book keeps "pw1"; the imported book should match it with every password empty.
  for (auto& s : want) s.password.clear();
  EXPECT_EQ(seen(to.store()), want);
}

TEST(PortableBook, AnEmptyBookExportsEmptyListsAndImportsBackAsNothing) {
  test::BookFixture f;
  // An empty source device id and kInclude with nothing to include still make a valid document.
  auto doc = buildExport(f.store(), "", Passwords::kInclude, kExportTime);
  ASSERT_TRUE(doc);
  const std::string text = encodeBook(*doc, 2);
  // Empty lists are written as [] rather than left out.
  EXPECT_THAT(text, HasSubstr("\"groups\": [],\n  \"contacts\": []"));
  auto result = importJson(f.store(), text, Strategy::kMerge);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->added + result->updated + result->skipped, 0);
  auto preview = previewBookJson(text);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->groups + preview->contacts, 0);
}

TEST(PortableBook, DocumentsAreCheckedForFormatVersionTypesAndTimes) {
  // 100 nested arrays go past the 64-level limit.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string text;
    std::string error;  // prefix
  } cases[] = {
      {"not json", "parse book json: parse error at line 1, column 2: syntax error while parsing value"},
      {R"({"format":"zpq-book","version":2})", "unsupported version 2"},
      {R"({"format":"zpq-other","version":1})", R"(unexpected format "zpq-other" (want "zpq-book"))"},
      {R"({"version":1})", R"(unexpected format "" (want "zpq-book"))"},
      {R"({"format":"zpq-book","version":"1"})", "parse book json: json: cannot read version as integer"},
      {R"({"format":"zpq-book","version":1,"groups":{}})",
       "parse book json: json: cannot read groups as list"},
      {R"({"format":"zpq-book","version":1,"contacts":[{"device_id":5}]})",
       "parse book json: contacts[0]: json: cannot read device_id as string"},
      {R"({"format":"zpq-book","version":1,"exported_at":"yesterday"})",
       R"(parse book json: exported_at: not an RFC 3339 time: "yesterday")"},
      {R"({"format":"zpq-book","version":1,"contacts":[{"last_connected":"2024-02-30T00:00:00Z"}]})",
       "parse book json: contacts[0]: last_connected: not an RFC 3339 time"},
      {"{\"format\":\"zpq-book\",\"version\":1,\"x\":" + deep + "}",
       "parse book json: nesting deeper than 64 levels"},
  };
  // Each text must be refused with an error that starts with the listed text. It checks the format
  // before the version and names the path inside the document, such as contacts[0].
  for (const auto& c : cases) {
    auto doc = parseBookJson(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_THAT(doc.errorText(), StartsWith(c.error)) << c.text;
  }

  // Everything else is accepted as it is: unknown keys, nulls, empty ids, offsets, dangling groups.
  auto doc = parseBookJson(R"({"format":"zpq-book","version":1,"extra":true,"exported_at":null,
    "groups":[null,{"id":"","name":"G"}],
    "contacts":[{"id":"","device_id":"12","group_id":"nowhere","last_connected":"2024-01-02T03:04:05.5+02:00"}]})");
  ASSERT_TRUE(doc) << doc.errorText();
  // A null exported_at reads as the zero time rather than failing.
  EXPECT_EQ(doc->exportedAt, Timestamp::zero());
  ASSERT_EQ(doc->groups.size(), 2u);
  ASSERT_EQ(doc->contacts.size(), 1u);
  // 03:04:05.5 at +02:00 is 01:04:05.5 UTC, which is 1704157445 in whole seconds; the half second
  // is not counted.
  EXPECT_EQ(doc->contacts[0].lastConnected->toUnix(), 1704157445);
  // The offset and the fraction are kept and written back as they were read.
  EXPECT_EQ(formatRfc3339(*doc->contacts[0].lastConnected), "2024-01-02T03:04:05.5+02:00");
}

// One local contact and a document that has the same device with every field set.
struct Conflict {
  test::BookFixture book;
  std::string localId;
  BookExport doc;

  // Each case builds a new Conflict, so every strategy starts from the same one local contact. The
  // document's contact has the same device id and different values in every field.
  Conflict() {
    auto local = book.store().addContact("123456789", "Home PC", "", std::nullopt, "");
    localId = local.value().id;
    doc.format = "zpq-book";
    doc.version = 1;
    doc.groups = {GroupDto{"doc-group", "Work", "#22c55e", 4}};
    doc.contacts = {ContactDto{"doc-id", "123456789", "Imported PC", "doc-group", "from the file",
                               Timestamp::fromUnix(kLastConnected), "pw"}};
  }
};

TEST(ImportMerge, EachStrategyTreatsAContactThatExistsItsOwnWay) {
  const Seen local{"123456789", "Home PC", "", "", "", std::nullopt};
  const Seen imported{"123456789", "Imported PC", "pw", "Work", "from the file", kLastConnected};
  // Merge keeps the local label but takes the document's password, group, notes and connection
  // time.
  const Seen merged{"123456789", "Home PC", "pw", "Work", "from the file", kLastConnected};
  // Duplicate adds a second row labelled with "(imported)" and leaves the local row alone.
  const Seen copy{"123456789", "Imported PC (imported)", "pw", "Work", "from the file", kLastConnected};
  struct Case {
    std::string strategy;
    int64_t added, updated, skipped;
    std::vector<Seen> after;  // by label
    bool localStamped;        // the local row's update time became the merge's
  } cases[] = {
      {"skip", 0, 0, 1, {local}, false},  {"replace", 0, 1, 0, {imported}, true},
      {"merge", 0, 1, 0, {merged}, true}, {"duplicate", 1, 0, 0, {local, copy}, false},
      {"MeRgE", 0, 1, 0, {merged}, true}, {"something else", 0, 0, 1, {local}, false},
  };
  for (const auto& c : cases) {
    Conflict t;
    auto result = mergeInto(t.book.store(), t.doc, parseStrategy(c.strategy), kMergeTime);
    ASSERT_TRUE(result) << c.strategy << ": " << result.errorText();
    EXPECT_THAT(result->errors, IsEmpty()) << c.strategy;
    EXPECT_EQ(result->added, c.added) << c.strategy;
    EXPECT_EQ(result->updated, c.updated) << c.strategy;
    EXPECT_EQ(result->skipped, c.skipped) << c.strategy;
    EXPECT_EQ(seen(t.book.store()), c.after) << c.strategy;
    const auto contacts = t.book.store().listContacts().value();
    const auto localRow =
        std::find_if(contacts.begin(), contacts.end(), [&](const Contact& x) { return x.id == t.localId; });
    ASSERT_NE(localRow, contacts.end()) << c.strategy << ": the local contact keeps its id";
    // Replace and merge give the local row the merge time; skip and duplicate leave it untouched.
    EXPECT_EQ(localRow->updatedAt == kMergeTime, c.localStamped) << c.strategy;
    for (const auto& x : contacts) {
      // Rows never take the document's id: replace keeps the local id, and duplicate gets a new
      // one.
      EXPECT_NE(x.id, "doc-id") << c.strategy << ": a document's ids are never used";
    }
  }
}

TEST(ImportMerge, ADuplicateUnderALabelAlreadyKeptIsRefusedAndAnEmptyLabelBecomesTheDeviceId) {
  Conflict t;
  t.doc.contacts.push_back(t.doc.contacts.front());
  // A copy with an empty label is labelled from its device id, giving "123456789 (imported)".
  t.doc.contacts.back().label = "";
  auto first = mergeInto(t.book.store(), t.doc, Strategy::kDuplicate, kMergeTime);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->added, 2);
  // Running the same duplicate import again would reuse both labels. Each is refused by a
  // uniqueness constraint and reported in `errors` instead of failing the import.
  auto again = mergeInto(t.book.store(), t.doc, Strategy::kDuplicate, kMergeTime);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, 0);
  ASSERT_EQ(again->errors.size(), 2u);
  EXPECT_THAT(again->errors[0], StartsWith("duplicate 123456789: UNIQUE constraint failed"));
  const auto contacts = t.book.store().listContacts().value();
  std::vector<std::string> labels;
  labels.reserve(contacts.size());
  for (const auto& c : contacts) labels.push_back(c.label);
  EXPECT_THAT(labels, ElementsAre("123456789 (imported)", "Home PC", "Imported PC (imported)"));
}

TEST(ImportMerge, ABookImportedIntoItselfIsSkippedOrMergedWithoutChange) {
  test::BookFixture f;
  fillBook(f.store());
  auto doc = buildExport(f.store(), "", Passwords::kInclude, kExportTime);
  ASSERT_TRUE(doc);
  const auto before = seen(f.store());
  const auto groupsBefore = groupsSeen(f.store());

  auto skipped = mergeInto(f.store(), *doc, Strategy::kSkip, kMergeTime);
  ASSERT_TRUE(skipped);
  // Every contact already exists, so skip counts all 3 and changes nothing.
  EXPECT_EQ(skipped->skipped, 3);
  EXPECT_EQ(skipped->added + skipped->updated, 0);

  auto merged = mergeInto(f.store(), *doc, Strategy::kMerge, kMergeTime);
  ASSERT_TRUE(merged);
  // Merge counts all 3 as updated even though nothing visible changes. Their update times still
  // move to kMergeTime.
  EXPECT_EQ(merged->updated, 3);
  EXPECT_EQ(merged->added + merged->skipped, 0);
  EXPECT_THAT(merged->errors, IsEmpty());
  EXPECT_EQ(seen(f.store()), before);
  EXPECT_EQ(groupsSeen(f.store()), groupsBefore);
  const auto contacts = f.store().listContacts().value();
  for (const auto& c : contacts) EXPECT_EQ(c.updatedAt, kMergeTime);
}

TEST(ImportMerge, GroupsMatchByNameWithoutCaseAndContactsOfOneDeviceMeetTheStrategy) {
  test::BookFixture f;
  ASSERT_TRUE(f.store().addGroup("work", "#000000"));
  ASSERT_TRUE(f.store().addGroup("работа", "#000000"));
  BookExport doc{"zpq-book", 1, kExportTime, "", {}, {}};
  doc.groups = {{"a", "Work", "#ffffff", 0},
                {"b", "РАБОТА", "#ffffff", 0},
                {"c", "New", "#123456", 0},
                {"d", "NEW", "#654321", 0}};
  auto contact = [](std::string device, std::string label, std::optional<std::string> group) {
    return ContactDto{"", std::move(device), std::move(label), std::move(group), "", std::nullopt, ""};
  };
  // Devices 1 to 4 are new, and device 5 appears twice. The first row for 5 is added, so 5 are
  // added, and the second meets the strategy as an existing contact.
  doc.contacts = {contact("1", "one", "a"),
                  contact("2", "two", "b"),
                  contact("3", "three", "d"),
                  contact("4", "four", "nowhere"),
                  contact("5", "first", std::nullopt),
                  contact("5", "second", "c")};

  struct Case {
    Strategy strategy;
    std::string fiveLabel;
    std::string fiveGroup;
    int64_t added, updated, skipped;
  } cases[] = {
      {Strategy::kSkip, "first", "", 5, 0, 1},
      {Strategy::kMerge, "first", "New", 5, 1, 0},
      {Strategy::kReplace, "second", "New", 5, 1, 0},
  };
  for (const auto& c : cases) {
    test::BookFixture t;
    // Each strategy gets a new book holding the same two lowercase groups.
    ASSERT_TRUE(t.store().addGroup("work", "#000000"));
    ASSERT_TRUE(t.store().addGroup("работа", "#000000"));
    auto result = mergeInto(t.store(), doc, c.strategy, kMergeTime);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->added, c.added);
    EXPECT_EQ(result->updated, c.updated);
    EXPECT_EQ(result->skipped, c.skipped);
    // Only one new group: the second "new" maps to the first one made.
    EXPECT_EQ(groupsSeen(t.store()), (std::vector<std::pair<std::string, std::string>>{
                                         {"New", "#123456"}, {"work", "#000000"}, {"работа", "#000000"}}));
    std::map<std::string, Seen> byDevice;
    for (const auto& s : seen(t.store())) byDevice[s.deviceId] = s;
    EXPECT_EQ(byDevice["1"].group, "work");
    EXPECT_EQ(byDevice["2"].group, "работа");
    EXPECT_EQ(byDevice["3"].group, "New");
    // Group "nowhere" is not in the document, so contact 4 is imported without a group.
    EXPECT_EQ(byDevice["4"].group, "");
    EXPECT_EQ(byDevice["5"].label, c.fiveLabel);
    EXPECT_EQ(byDevice["5"].group, c.fiveGroup);
  }
}

}  // namespace
}  // namespace velmor::book
