// Two real programs signed into one account through a real server, driven over their bridges as
// the account and book pages drive them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "app/platform/data_protector.h"
#include "tests/account/account_fixture.h"
#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"

namespace velmor::test {
namespace {

using nlohmann::json;

// Calls a bridge operation and records a test failure with its error if it did not succeed. It
// returns the result either way, so later checks still run.
json ok(Desktop& d, const std::string& op, json args = json::array()) {
  auto r = d.bridge().call(op, std::move(args));
  EXPECT_TRUE(r.ok) << op << ": " << r.error;
  return r.result;
}

// The saved password of a program's contact, read from its database with its own key.
std::string savedPassword(const Desktop& d, const std::string& contactId) {
  sqlite3* db = nullptr;
  std::string sealed;
  // Opens the program's database read-only; if the open fails or no row matches, sealed stays
  // empty.
  if (sqlite3_open_v2((d.dataDir() / "app.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT password_enc FROM book_contacts WHERE id = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, contactId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) sealed = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  // A new protector over the same data folder reads the same key file, so it can open what the
  // program sealed.
  auto protector = platform::makeDataProtector(d.dataDir());
  auto clear = platform::revealStored(*protector, sealed);
  // An error comes back as text rather than failing, so a mismatch in the comparison shows why.
  return clear ? *clear : "<unreadable: " + clear.error().text + ">";
}

// Concatenates every regular file under the server's data folder, so a test can search all it
// stored for a plain-text secret.
std::string serverBytes(const testsupport::ServerProcess& server) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.dataDir())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

TEST(AccountEndToEnd, ASavedPasswordFollowsTheAccountAndAnOfflineEditArrivesLater) {
  ::setenv("VELMOR_KEYRING", "file", 1);
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop a(server.url());
  Desktop b(server.url());
  ASSERT_TRUE(a.waitConnected());
  ASSERT_TRUE(b.waitConnected());

  // A fresh program starts signed out.
  EXPECT_EQ(ok(a, "GetAccountStatus"), (json{{"loggedIn", false}, {"email", ""}}));
  // The account is registered under the lower-case e-mail, so b's sign-up with that spelling is
  // refused as a duplicate.
  EXPECT_EQ(ok(a, "RegisterAccount", {"Pat@Example.org", "a long password"}),
            (json{{"loggedIn", true}, {"email", "pat@example.org"}}));
  EXPECT_EQ(b.bridge().call("RegisterAccount", {"pat@example.org", "another one"}).error,
            "an account with this e-mail already exists");
  EXPECT_EQ(b.bridge().call("LoginAccount", {"pat@example.org", "wrong password"}).error,
            "wrong e-mail or password");

  // The contact is added on a only; b must receive it through the server after signing in.
  const json contact = ok(a, "AddContact", {"123456789", "Office", "office-secret-7", "", ""});
  const std::string id = contact["id"];

  EXPECT_EQ(ok(b, "LoginAccount", {"pat@example.org", "a long password"}),
            (json{{"loggedIn", true}, {"email", "pat@example.org"}}));
  ASSERT_TRUE(eventually([&] { return ok(b, "ListContacts", {""}).size() == 1; }));
  EXPECT_EQ(ok(b, "ListContacts", {""})[0]["label"], "Office");
  // b opens the password with its own key, while no file of the server holds it in clear.
  EXPECT_EQ(savedPassword(b, id), "office-secret-7");
  EXPECT_EQ(serverBytes(server).find("office-secret-7"), std::string::npos);

  // Down: the edit waits; back: it arrives, and a later sign-in elsewhere gets it.
  server.stop();
  // Made while the server is stopped, so the change must wait on a and go out once the server is
  // back.
  ok(a, "UpdateContact", {id, "123456789", "Office (moved)", "", "", "room 12"});
  server.restart();
  // Signs in directly over HTTP, outside any program, to watch the server's copy of the book.
  const auto login =
      testsupport::httpRequest("POST", server.url() + "/api/account/login",
                               json{{"email", "pat@example.org"}, {"password", "a long password"}}.dump(),
                               {"Content-Type: application/json"});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = json::parse(login.body)["token"];
  // The wait is 90 seconds, well above eventually's 20-second default, allowing for a to reconnect
  // and push.
  ASSERT_TRUE(eventually(
      [&] {
        const auto list = testsupport::httpRequest("GET", server.url() + "/api/book/contacts", "",
                                                   {"Authorization: Bearer " + token});
        return list.status == 200 && list.body.find("Office (moved)") != std::string::npos;
      },
      std::chrono::seconds(90)));
  // A third program that signs in only now must get the moved contact along with its notes.
  Desktop c(server.url());
  ASSERT_TRUE(c.waitConnected(std::chrono::seconds(60)));
  ok(c, "LoginAccount", {"pat@example.org", "a long password"});
  ASSERT_TRUE(eventually([&] {
    const json list = ok(c, "ListContacts", {""});
    return list.size() == 1 && list[0]["label"] == "Office (moved)" && list[0]["notes"] == "room 12";
  }));

  // Signed out by the user; a restart keeps the sign-in otherwise.
  b.stop();
  // Started again on the same folder, b is still signed in; only LogoutAccount signs it out, and
  // that also removes account.json.
  b.start();
  EXPECT_EQ(ok(b, "GetAccountStatus"), (json{{"loggedIn", true}, {"email", "pat@example.org"}}));
  ok(b, "LogoutAccount");
  EXPECT_EQ(ok(b, "GetAccountStatus"), (json{{"loggedIn", false}, {"email", ""}}));
  EXPECT_FALSE(std::filesystem::exists(b.dataDir() / "account.json"));
}

}  // namespace
}  // namespace velmor::test
