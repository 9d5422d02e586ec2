// The book on every device of an account, against a real velmor-server: pushes in order, the pull
// after a sign-in with its newer-wins rules, passwords the server cannot read, and changes that
// wait out a server that is down, across a restart of the program.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/internal/account/book_key.h"
#include "tests/account/account_fixture.h"
#include "tests/server/support/server_process.h"

namespace velmor::test {
namespace {

using nlohmann::json;

// Both devices use this one account. a registers it, b and serverContacts log in with the same
// pair.
const std::string kEmail = "team@example.org";
const std::string kPassword = "correct horse battery";

// Every byte the server keeps in its data directory (database, journal), for a search.
std::string serverBytes(const testsupport::ServerProcess& server) {
  // Collects the raw bytes of every regular file under the data directory, walked recursively in
  // binary mode. A plaintext search then covers the database and the journal alike, and
  // directories are skipped.
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.dataDir())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// The server's copy as another client of the account sees it.
json serverContacts(const testsupport::ServerProcess& server) {
  // Logs in afresh with its own token, like a third client. A failed login or list yields a null
  // json, whose size() is 0 and empty() true, so the eventually loops keep polling instead of
  // throwing.
  auto login = testsupport::httpRequest("POST", server.url() + "/api/account/login",
                                        json{{"email", kEmail}, {"password", kPassword}}.dump(),
                                        {"Content-Type: application/json"});
  if (login.status != 200) return json();
  const std::string token = json::parse(login.body)["token"];
  auto list = testsupport::httpRequest("GET", server.url() + "/api/book/contacts", "",
                                       {"Authorization: Bearer " + token});
  return list.status == 200 ? json::parse(list.body) : json();
}

// Linear scan over the whole list. Returns nullopt when listing fails or no contact has the id.
std::optional<book::Contact> contactById(book::Store& store, const std::string& id) {
  auto all = store.listContacts();
  if (!all) return std::nullopt;
  for (auto& c : *all) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

TEST(AccountSync, TwoDevicesOfOneAccountShareTheBookAndOnlyThemCanReadItsPasswords) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  AccountDevice a(server.url());
  ASSERT_TRUE(a.client().registerAccount(a.scope(), kEmail, kPassword));

  // Made while signed out: stays on this device.
  AccountDevice b(server.url());
  // b has not logged in yet, so announcing this change queues no push; the check on the next lines
  // shows that.
  const book::Contact local = b.store().addContact("555000111", "B only", "", std::nullopt, "").value();
  b.changedContact(local.id);
  EXPECT_EQ(b.queued(), 0);

  // The group is announced before the contact that points at it. The wait then needs both an empty
  // queue and exactly one contact on the server.
  const book::Group lab = a.store().addGroup("Lab", "#14b8a6").value();
  a.changedGroup(lab.id);
  const book::Contact desk =
      a.store().addContact("123456789", "Desk", "hunter2-pass", lab.id, "2nd floor").value();
  a.changedContact(desk.id);
  ASSERT_TRUE(eventually([&] { return a.queued() == 0 && serverContacts(server).size() == 1; }));

  const json stored = serverContacts(server).at(0);
  EXPECT_EQ(stored["id"], desk.id);
  EXPECT_EQ(stored["groupId"], lab.id);
  // The server holds only a sealed form of the password, and the next line shows its plaintext
  // appears in none of the server's files.
  EXPECT_TRUE(stored["passwordEnc"].get<std::string>().starts_with(account::kSealedPrefix));
  EXPECT_EQ(serverBytes(server).find("hunter2-pass"), std::string::npos);

  // Logging in on b starts the pull. b must get back the plaintext password, the group link, the
  // notes and the group itself.
  ASSERT_TRUE(b.login(kEmail, kPassword));
  ASSERT_TRUE(eventually([&] { return contactById(b.store(), desk.id).has_value(); }));
  const book::Contact got = *contactById(b.store(), desk.id);
  EXPECT_EQ(got.password, "hunter2-pass");
  EXPECT_EQ(got.groupId, lab.id);
  EXPECT_EQ(got.notes, "2nd floor");
  ASSERT_EQ(b.store().listGroups().value().size(), 1u);
  EXPECT_EQ(b.store().listGroups().value()[0], lab);
  // The contact b made while signed out survives the pull and is not uploaded by it.
  EXPECT_TRUE(contactById(b.store(), local.id)) << "the pull deletes nothing";
  EXPECT_EQ(serverContacts(server).size(), 1u) << "nor does it upload what the server lacks";

  // A deletion reaches the server too.
  a.changedContact(desk.id, account::PushOp::kDelete);
  ASSERT_TRUE(a.store().deleteContact(desk.id));
  EXPECT_TRUE(eventually([&] { return serverContacts(server).empty(); }));
}

TEST(AccountSync, ThePullKeepsAnEquallyNewGroupButTakesAnEquallyNewContact) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  AccountDevice a(server.url());
  ASSERT_TRUE(a.client().registerAccount(a.scope(), kEmail, kPassword));
  const book::Group g = a.store().addGroup("Server name", "#000000").value();
  const book::Contact c = a.store().addContact("123456789", "Server label", "", std::nullopt, "").value();
  a.changedGroup(g.id);
  a.changedContact(c.id);
  ASSERT_TRUE(eventually([&] { return a.queued() == 0; }));

  AccountDevice b(server.url());
  // The local copies keep every field of the server's versions, ids included, and change only a
  // name or label, so both sides are equally new.
  book::Group localGroup = g;
  localGroup.name = "Local name";
  ASSERT_TRUE(b.store().upsertGroup(localGroup));
  book::Contact localContact = c;
  localContact.label = "Local label";
  ASSERT_TRUE(b.store().upsertContact(localContact));

  ASSERT_TRUE(b.login(kEmail, kPassword));
  // Dereferencing is valid from the first poll because the contact was already upserted locally;
  // only its label is awaited.
  ASSERT_TRUE(eventually([&] { return contactById(b.store(), c.id)->label == "Server label"; }));
  EXPECT_EQ(b.store().listGroups().value().at(0).name, "Local name");
}

TEST(AccountSync, AnEditMadeWhileTheServerIsDownReachesItAfterARestartOfBoth) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  auto a = std::make_unique<AccountDevice>(server.url());
  ASSERT_TRUE(a->client().registerAccount(a->scope(), kEmail, kPassword));
  const book::Contact c = a->store().addContact("123456789", "Before", "", std::nullopt, "").value();
  a->changedContact(c.id);
  ASSERT_TRUE(eventually([&] { return a->queued() == 0; }));

  // With the server stopped, the offline edit stays queued through about two seconds of failed
  // tries.
  server.stop();
  ASSERT_TRUE(a->store().updateContact(c.id, "123456789", "After", "pw-2", std::nullopt, "edited offline"));
  a->changedContact(c.id);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a few failed tries
  EXPECT_EQ(a->queued(), 1);

  // The device is rebuilt from the moved-in one and still reports its one pending change, so the
  // queue outlives the restart.
  a = AccountDevice::restarted(std::move(a), server.url());
  EXPECT_EQ(a->queued(), 1);
  server.restart();
  // The server is back; the edited label and notes must arrive within up to 90 seconds, after
  // which the queue is empty.
  ASSERT_TRUE(eventually(
      [&] {
        const json list = serverContacts(server);
        return list.size() == 1 && list[0]["label"] == "After" && list[0]["notes"] == "edited offline";
      },
      std::chrono::seconds(90)));
  EXPECT_EQ(a->queued(), 0);
}

}  // namespace
}  // namespace velmor::test
