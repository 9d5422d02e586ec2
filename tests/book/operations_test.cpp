// The book's bridge operations through the catalogue the transports call, on real books.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app/book_operations.h"
#include "app/internal/book/archive.h"
#include "tests/book/book_fixture.h"

namespace velmor {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Every operation that needs a dialog fails with this text when no chooser is given and the page
// supplies no path.
constexpr const char* kNoDialog = "no file dialog without the desktop window: give the file's path";

// The dialogs of a window, answered by the test: each call is recorded, the answer is `next`.
class ScriptedChooser final : public book::FileChooser {
 public:
  // Records the filter so the test can check which dialog was opened, then answers with whatever
  // `next` holds.
  Result<std::string> chooseFileToOpen(const book::FileFilter& f) override {
    calls.push_back("open " + f.name + " " + f.pattern);
    return next;
  }
  // Records the suggested file name as well as the filter.
  Result<std::string> chooseFileToSave(const std::string& name, const book::FileFilter& f) override {
    calls.push_back("save " + name + " " + f.name + " " + f.pattern);
    return next;
  }
  std::vector<std::string> calls;
  // An empty answer acts as a cancelled dialog: the operation succeeds with "" and writes nothing.
  std::string next;
};

// A catalogue with the book's operations over one real book (or none, before the database is open).
struct Bridge {
  // Leaving `withStore` false keeps the slot unset, as before the database opens. The default null
  // chooser is the headless case.
  explicit Bridge(bool withStore = true, std::shared_ptr<book::FileChooser> chooser = nullptr) {
    if (withStore) {
      book = std::make_unique<test::BookFixture>();
      // The shared_ptr aliases the store with an empty owner, so the slot does not own the store.
      // The fixture in `book` keeps it alive for as long as this Bridge lives.
      slot.set(std::shared_ptr<book::Store>(std::shared_ptr<void>(), &book->store()));
    }
    // A fixed device id, no presence server and a stop token that can never be stopped keep every
    // operation off the network.
    registerBookOperations(catalogue, {.store = slot,
                                       .chooser = std::move(chooser),
                                       .deviceId = [] { return std::string("555666777"); },
                                       .presenceServer = [] { return std::nullopt; },
                                       .scope = [] { return std::stop_token(); }});
  }
  Result<json> call(const std::string& name, const json& args = json::array()) {
    return catalogue.call(name, args);
  }
  // A failure is reported through EXPECT and becomes a JSON null, so a test keeps going and fails
  // on the missing value.
  json ok(const std::string& name, const json& args = json::array()) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.errorText();
    return r ? *r : json();
  }

  std::unique_ptr<test::BookFixture> book;
  Late<book::Store> slot;
  bridge::Catalogue catalogue;
};

// Reads and edits succeed emptily with no store. Adding, exporting and importing fail, and
// previews, which need no store, go as far as reading the file.
TEST(BookOperations, WithoutADatabaseListsAreEmptyEditsDoNothingAndTheRestSaysSo) {
  Bridge b(false);
  struct Case {
    std::string op;
    json args;
    std::string error;  // empty: succeeds with `result`
    json result;
  } cases[] = {
      {"ListGroups", json::array(), "", json::array()},
      {"ListContacts", {""}, "", json::array()},
      {"SearchContacts", {"x"}, "", json::array()},
      {"UpdateGroup", {"id", "n", "c"}, "", nullptr},
      {"DeleteGroup", {"id"}, "", nullptr},
      {"UpdateContact", {"id", "1", "l", "", "", ""}, "", nullptr},
      {"DeleteContact", {"id"}, "", nullptr},
      {"TouchContact", {"id"}, "", nullptr},
      // Spelled out: a one-element brace list around a JSON array is that array itself under some
      // compilers.
      {"GetContactsOnlineStatus", json::array({json::array({"123456789"})}), "", json::object()},
      {"AddGroup", {"n", "c"}, "book store not initialised", nullptr},
      {"AddContact", {"1", "l", "", "", ""}, "book store not initialised", nullptr},
      {"ExportBookJSON", {"/tmp/x.json"}, "book store not initialised", nullptr},
      {"ExportBookEncrypted", {"pw", "/tmp/x.rabkp"}, "book store not initialised", nullptr},
      {"ImportBookJSON", {"/tmp/x.json", "skip"}, "book store not initialised", nullptr},
      {"ImportBookEncrypted", {"/tmp/x.rabkp", "pw", "skip"}, "book store not initialised", nullptr},
      // Previews need no book.
      {"PreviewBookFile", {"/nonexistent/book.json"}, "read file: ", nullptr},
      {"PreviewBookEncrypted", {"/nonexistent/book.rabkp", "pw"}, "read file: ", nullptr},
  };
  // An empty error means the call must succeed with exactly `result`. Otherwise only the start of
  // the error text is compared, since the file errors go on with system text.
  for (const auto& c : cases) {
    auto r = b.call(c.op, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.op << ": " << r.errorText();
      EXPECT_EQ(*r, c.result) << c.op;
    } else {
      ASSERT_FALSE(r) << c.op;
      EXPECT_THAT(r.errorText(), StartsWith(c.error)) << c.op;
    }
  }
}

TEST(BookOperations, ExportsGoToThePagesPathOrTheDialogsChoiceAndWithNeitherFailClearly) {
  test::TempDir dir;
  Bridge headless;
  // Each operation is called with no path, so each needs the dialog the headless bridge lacks.
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"ExportBookJSON", json::array()},
           {"ExportBookEncrypted", {"pw"}},
           {"OpenBookImportDialog", {false}},
       }) {
    auto r = headless.call(op, args);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.errorText(), kNoDialog) << op;
  }
  const auto given = dir / "given.json";
  EXPECT_EQ(headless.ok("ExportBookJSON", {given.string()}), given.string());
  struct stat st {};
  ASSERT_EQ(::stat(given.c_str(), &st), 0);
  // A book written by path is readable and writable only by its owner (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto chooser = std::make_shared<ScriptedChooser>();
  Bridge windowed(true, chooser);
  chooser->next = (dir / "chosen.rabkp").string();
  EXPECT_EQ(windowed.ok("ExportBookEncrypted", {"pw"}), chooser->next);
  EXPECT_TRUE(std::filesystem::exists(chooser->next));
  chooser->next = "";  // cancelled: nothing saved, no error
  EXPECT_EQ(windowed.ok("ExportBookJSON"), "");
  chooser->next = (dir / "picked.json").string();
  // false opens the JSON filter and true the encrypted one, as the recorded calls below show. Both
  // return the chosen path.
  EXPECT_EQ(windowed.ok("OpenBookImportDialog", {false}), chooser->next);
  EXPECT_EQ(windowed.ok("OpenBookImportDialog", {true}), chooser->next);
  // A path from the page wins over the dialog.
  EXPECT_EQ(windowed.ok("ExportBookJSON", {given.string()}), given.string());
  // The last export, which had a path from the page, added no call, so the dialog never opened.
  // The dialogs suggest address-book.rabkp and address-book.json.
  EXPECT_EQ(chooser->calls,
            (std::vector<std::string>{"save address-book.rabkp Encrypted Book *.rabkp",
                                      "save address-book.json JSON Book *.json", "open JSON Book *.json",
                                      "open Encrypted Book *.rabkp"}));
}

TEST(BookOperations, ABookExportedByPathImportsIntoAnotherAsTheSameContacts) {
  test::TempDir dir;
  Bridge from;
  const json group = from.ok("AddGroup", {"Home", "#22c55e"});
  const json added = from.ok("AddContact", {"111222333", "Desk", "s3cret", group["id"], "upstairs"});
  // A password is stored for this contact, yet the page gets an empty passwordEnc.
  EXPECT_EQ(added["passwordEnc"], "");  // the page never sees a saved password
  EXPECT_EQ(added["groupId"], group["id"]);
  EXPECT_EQ(added["lastConnected"], nullptr);
  from.ok("AddContact", {"444555666", "", "", "", ""});
  // Touching sets lastConnected, so the export carries a connection time.
  from.ok("TouchContact", json::array({added["id"]}));
  EXPECT_EQ(from.ok("SearchContacts", {"stairs"}).size(), 1u);
  const json contacts = from.ok("ListContacts", {""});
  ASSERT_EQ(contacts.size(), 2u);
  // Contacts list by label: the unlabelled, ungrouped contact comes before "Desk".
  EXPECT_EQ(contacts[0]["groupId"], nullptr);  // "" sorts before "Desk"
  EXPECT_EQ(from.ok("ListContacts", json::array({group["id"]})).size(), 1u);

  // Ids and update times are new in each book, so only the remaining fields can match across
  // books.
  auto strip = [](json list) {
    for (auto& c : list) {
      c.erase("id");
      c.erase("groupId");
      c.erase("updatedAt");
    }
    return list;
  };

  const std::string plain = (dir / "book.json").string();
  ASSERT_EQ(from.ok("ExportBookJSON", {plain}), plain);
  EXPECT_EQ(from.ok("PreviewBookFile", {plain}), (json{{"groups", 1}, {"contacts", 2}}));
  Bridge to;
  // The strategy name is matched without regard to case: "SKIP" and "Replace" below both work.
  EXPECT_EQ(to.ok("ImportBookJSON", {plain, "SKIP"}),
            (json{{"added", 2}, {"updated", 0}, {"skipped", 0}, {"errors", nullptr}}));
  EXPECT_EQ(strip(to.ok("ListContacts", {""})), strip(contacts));
  EXPECT_EQ(to.ok("ListGroups")[0]["name"], "Home");
  // Index 1 is "Desk" in label order. The plain file carried no password, so it arrives empty.
  EXPECT_EQ(to.book->store().listContacts().value()[1].password, "");  // plain files carry none

  const std::string sealed = (dir / "book.rabkp").string();
  ASSERT_EQ(from.ok("ExportBookEncrypted", {"backup pw", sealed}), sealed);
  EXPECT_EQ(from.ok("PreviewBookEncrypted", {sealed, "backup pw"}), (json{{"groups", 1}, {"contacts", 2}}));
  auto wrong = to.call("ImportBookEncrypted", {sealed, "not it", "replace"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.errorText(), "wrong password or corrupted file: decrypt: message authentication failed");
  // Both devices already exist from the JSON import, so replace updates 2 and adds none.
  EXPECT_EQ(to.ok("ImportBookEncrypted", {sealed, "backup pw", "Replace"}),
            (json{{"added", 0}, {"updated", 2}, {"skipped", 0}, {"errors", nullptr}}));
  // Only the encrypted archive carries the saved password back.
  EXPECT_EQ(to.book->store().listContacts().value()[1].password, "s3cret");
  EXPECT_EQ(strip(to.ok("ListContacts", {""})), strip(contacts));

  // The JSON preview tries the sealed file as JSON and fails at parsing, not at reading.
  auto notJson = from.call("PreviewBookFile", {sealed});
  ASSERT_FALSE(notJson);
  EXPECT_THAT(notJson.errorText(), StartsWith("parse book json: "));
}

}  // namespace
}  // namespace velmor
