// The account's local parts: the saved sign-in, the book key and its sealing, the server's book
// arrays, and the queue of changes waiting for the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/internal/account/book_key.h"
#include "app/internal/account/book_sync.h"
#include "app/internal/account/remote_book.h"
#include "common/encoding.h"
#include "common/files.h"
#include "tests/account/account_fixture.h"

namespace velmor::test {
namespace {

using account::BookKey;

// A book key with every byte set to fill, used where a test needs a fixed key that differs from a
// derived one.
BookKey keyOf(uint8_t fill) {
  BookKey k{};
  k.fill(fill);
  return k;
}

// Each test gets a fresh folder, the file keyring and a protector over that folder; path() is the
// account file inside it.
class StateFile : public ::testing::Test {
 protected:
  StateFile() {
    ::setenv("VELMOR_KEYRING", "file", 1);
    protector_ = platform::makeDataProtector(dir_.path());
  }
  std::filesystem::path path() const { return dir_ / "account.json"; }
  // Writes raw text, so the tests can load files the client never saved.
  void write(const std::string& text) { ASSERT_TRUE(files::writePrivate(path(), text)); }

  TempDir dir_;
  std::shared_ptr<platform::DataProtector> protector_;
};

TEST_F(StateFile, SavesTokenAndKeyProtectedOwnerOnlyAndReadsThemBack) {
  account::State s{
      .email = "ann@example.org", .token = "tok-123", .expiresAt = 1'900'000'000, .bookKey = keyOf(7)};
  ASSERT_TRUE(account::saveState(path(), s, *protector_));
  const std::string text = files::read(path()).value();
  // The token must not be in the saved text.
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // Only the owner may read or write the file: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = account::loadState(path(), *protector_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, "ann@example.org");
  EXPECT_EQ(back->token, "tok-123");
  EXPECT_EQ(back->expiresAt, 1'900'000'000);
  EXPECT_EQ(back->bookKey, keyOf(7));
}

TEST_F(StateFile, UnusableFilesLeaveTheDeviceSignedOut) {
  // First no file at all, then text that is not JSON, not an object, an empty token or a token
  // that is not a string; each one gives no state.
  EXPECT_FALSE(account::loadState(path(), *protector_)) << "missing";
  for (const char* text : {"not json", "[]", R"({"email":"a@b.c","token":"","expiresAt":1})",
                           R"({"email":"a@b.c","token":5,"expiresAt":1})"}) {
    write(text);
    EXPECT_FALSE(account::loadState(path(), *protector_)) << text;
  }
}

TEST_F(StateFile, AClearTokenOfAnOlderVersionStillReadsAndAnUnreadableKeyIsDropped) {
  // A file in the older form: the token in clear and a bookKey value the protector cannot open.
  // The token must still load and the key must be dropped.
  write(R"({"email":"a@b.c","token":"clear-token","expiresAt":1,"bookKey":"bm90IHNlYWxlZA=="})");
  auto s = account::loadState(path(), *protector_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "clear-token");
  EXPECT_FALSE(s->bookKey);
}

TEST_F(StateFile, AnExpiredSignInLoadsButDoesNotCount) {
  write(R"({"email":"a@b.c","token":"t","expiresAt":1000})");
  // The expiry is exclusive: with the clock at 999 the sign-in counts, at 1000 it does not. The
  // e-mail stays known, and requests are refused as not logged in.
  account::Client client("http://127.0.0.1:1", "", path(), protector_, [] { return int64_t{999}; });
  client.load();
  EXPECT_TRUE(client.loggedIn());
  account::Client later("http://127.0.0.1:1", "", path(), protector_, [] { return int64_t{1000}; });
  later.load();
  EXPECT_FALSE(later.loggedIn());
  EXPECT_EQ(later.email(), "a@b.c");
  EXPECT_EQ(later.getMe({}).error().text, "not logged in");
}

TEST(BookKey, SealedPasswordsOpenOnlyWithTheKeyAndForTheirOwnContact) {
  // The same password and salt always give the same key; another salt, or one changed letter in
  // the password, gives a different key.
  auto key = account::deriveBookKey("correct horse", "AAECAwQFBgcICQoLDA0ODw==");
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(*key, account::deriveBookKey("correct horse", "AAECAwQFBgcICQoLDA0ODw==").value());
  EXPECT_NE(*key, account::deriveBookKey("correct horse", "DwAAAAAAAAAAAAAAAAAAAA==").value());
  EXPECT_NE(*key, account::deriveBookKey("correct horsE", "AAECAwQFBgcICQoLDA0ODw==").value());

  // Sealing binds the password to its contact id; the output starts with kSealedPrefix and does
  // not contain the text.
  const std::string sealed = account::sealPassword(*key, "c1", "s3cret!").value();
  EXPECT_TRUE(sealed.starts_with(account::kSealedPrefix));
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
  // Two seals of the same password differ, and each one still opens.
  EXPECT_NE(sealed, account::sealPassword(*key, "c1", "s3cret!").value()) << "fresh nonce each time";
  EXPECT_EQ(account::openPassword(*key, "c1", sealed).value(), "s3cret!");
  EXPECT_FALSE(account::openPassword(*key, "c2", sealed)) << "moved to another contact";
  EXPECT_FALSE(account::openPassword(keyOf(1), "c1", sealed)) << "another account's key";
  // The prefix followed by too little data is refused rather than opened.
  EXPECT_FALSE(account::openPassword(*key, "c1", std::string(account::kSealedPrefix) + "AAAA"));

  // An empty password seals to an empty string, and a value without the prefix opens as itself, so
  // passwords stored in clear still read.
  EXPECT_EQ(account::sealPassword(*key, "c1", "").value(), "");
  EXPECT_EQ(account::openPassword(*key, "c1", "stored in clear").value(), "stored in clear");
}

TEST(BookKey, ASaltThatIsNotUsableIsRefused) {
  // An empty salt, text that is not Base64 and a short Base64 value are all refused, each with an
  // error that starts "book key: ".
  for (const char* salt : {"", "not base64!", "AAEC"}) {
    auto key = account::deriveBookKey("pw", salt);
    ASSERT_FALSE(key) << salt;
    EXPECT_TRUE(key.error().text.starts_with("book key: ")) << key.error().text;
  }
}

TEST(RemoteBook, ItemsGoOutWithEveryKeyAndComeBackTheSame) {
  const book::Contact c{.id = "c1",
                        .deviceId = "123456789",
                        .label = "Desk",
                        .password = "ignored",
                        .groupId = std::nullopt,
                        .notes = "n",
                        .lastConnected = 5,
                        .updatedAt = 9};
  // remoteContact writes every field, with a missing group as null, and puts the given sealed text
  // in passwordEnc in place of the contact's own password.
  const auto wire = account::remoteContact(c, "vbk1:xyz");
  EXPECT_EQ(wire.dump(),
            R"({"id":"c1","deviceId":"123456789","label":"Desk","passwordEnc":"vbk1:xyz","groupId":null,)"
            R"("notes":"n","lastConnected":5,"updatedAt":9})");
  auto back = account::decodeContacts("[" + wire.dump() + "]").value();
  ASSERT_EQ(back.size(), 1u);
  book::Contact expected = c;
  expected.password = "vbk1:xyz";
  // Decoding gives the same contact back, with the sealed text as its password.
  EXPECT_EQ(back[0], expected);

  const book::Group g{.id = "g1", .name = "Lab", .color = "#fff", .sortOrder = 2, .updatedAt = 3};
  // A group goes out and comes back unchanged.
  EXPECT_EQ(account::decodeGroups("[" + account::remoteGroup(g).dump() + "]").value(), std::vector{g});
}

TEST(RemoteBook, AnswersOfTheWrongShapeAreRefusedByPlace) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"nope", "contacts: the answer is not JSON"},
      {R"({"id":"c1"})", "contacts: the answer is not an array"},
      {R"([{"id":"c1","updatedAt":1},7])", "contacts[1]: not an object"},
      {R"([{"id":"c1","updatedAt":"1"}])", "contacts[0].updatedAt: not an integer"},
      {R"([{"id":"c1","groupId":3}])", "contacts[0].groupId: not a string or null"},
      {R"([{"id":"c1","lastConnected":1.5}])", "contacts[0].lastConnected: not an integer or null"},
  };
  // Each error says where the fault is: in the whole answer, or at an item index and field, such
  // as contacts[1] for the second element.
  for (const auto& c : cases) {
    auto r = account::decodeContacts(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text, c.error);
  }
  // An empty array is a valid answer with no groups.
  EXPECT_EQ(account::decodeGroups("[]").value().size(), 0u);
}

TEST(PushQueue, ChangesWaitInOrderPerAccountAndSurviveAReopen) {
  TempDir dir;
  {
    auto db = db::Database::open(dir / "app.db").value();
    account::PushQueue q(db);
    using account::ItemKind;
    using account::PushOp;
    ASSERT_TRUE(q.add("a@x.org", {ItemKind::kContact, PushOp::kPut, "c1"}, 1));
    ASSERT_TRUE(q.add("a@x.org", {ItemKind::kContact, PushOp::kPut, "c1"}, 2));  // same again: one entry
    ASSERT_TRUE(q.add("a@x.org", {ItemKind::kGroup, PushOp::kPut, "c1"}, 3));    // another kind
    ASSERT_TRUE(q.add("a@x.org", {ItemKind::kContact, PushOp::kDelete, "c1"}, 4));
    ASSERT_TRUE(q.add("a@x.org", {ItemKind::kContact, PushOp::kPut, "c1"}, 5));  // after a delete: kept
    ASSERT_TRUE(q.add("b@x.org", {ItemKind::kContact, PushOp::kPut, "c9"}, 6));
    EXPECT_EQ(q.size("a@x.org").value(), 4);
  }
  // Reopened from the same database file, the queue still holds the changes; front gives the
  // oldest, and remove takes it out by its sequence number.
  auto db = db::Database::open(dir / "app.db").value();
  account::PushQueue q(db);
  std::vector<std::string> order;
  while (auto next = q.front("a@x.org").value()) {
    order.push_back(std::string(next->change.kind == account::ItemKind::kGroup ? "group " : "contact ") +
                    (next->change.op == account::PushOp::kPut ? "put " : "delete ") + next->change.itemId);
    ASSERT_TRUE(q.remove(next->seq));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"contact put c1", "group put c1", "contact delete c1",
                                             "contact put c1"}));
  EXPECT_EQ(q.size("b@x.org").value(), 1);
  ASSERT_TRUE(q.keepOnly("a@x.org"));
  EXPECT_EQ(q.size("b@x.org").value(), 0);
}

TEST(Wire, PathSegmentsAndServerMessages) {
  // Unreserved characters stay as they are; everything else is percent-encoded byte by byte, so é
  // becomes its two UTF-8 bytes.
  EXPECT_EQ(percentEncode("a/b c%?#é"), "a%2Fb%20c%25%3F%23%C3%A9");
  EXPECT_EQ(percentEncode("Az09-._~"), "Az09-._~");

  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"error":{"message":"wrong e-mail or password"}})", "wrong e-mail or password"},
      {R"({"Error":{"MESSAGE":"any case"}})", "any case"},
      {R"({"error":"a bare text"})", ""},
      {R"({"error":{"message":7}})", ""},
      {"<html>bad gateway</html>", ""},
  };
  // serverMessage finds error.message in any letter case. It gives an empty string when the error
  // is not an object with a string message, or when the body is not JSON.
  for (const auto& c : cases) EXPECT_EQ(account::serverMessage(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace velmor::test
