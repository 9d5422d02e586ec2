// The account and address-book endpoints of a real velmor-server process, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/support/server_process.h"

namespace velmor::testsupport {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Wall-clock seconds since the epoch, the scale the test expects for expires_at and created_at.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// parse without exceptions gives a discarded value for a body that is not JSON, so comparisons on
// it fail instead of aborting the test.
json bodyOf(const HttpReply& r) {
  return json::parse(r.body, nullptr, false);
}

// The text the program shows the user.
std::string message(const HttpReply& r) {
  // Without an error object the raw body is returned inside a marker, so a failed comparison shows
  // what the server did send.
  const json j = bodyOf(r);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object())
    return "<no error object: " + r.body + ">";
  return j["error"].value("message", "<no message>");
}

// The rate-limit test passes distinct loopback addresses as from and expects the server to count
// each as a separate client.
HttpReply post(const std::string& url, const json& body, const std::string& from = "") {
  return httpRequest("POST", url, body.dump(), {"Content-Type: application/json"}, "", from);
}

std::string auth(const std::string& token) {
  return "Authorization: Bearer " + token;
}

HttpReply withToken(const std::string& method, const std::string& url, const std::string& token,
                    const std::string& body = "") {
  return httpRequest(method, url, body, {auth(token), "Content-Type: application/json"});
}

// Signs up and returns the token; fails the test otherwise.
std::string signUp(const std::string& base, const std::string& email, const std::string& from = "") {
  const HttpReply r =
      post(base + "/api/account/register", {{"email", email}, {"password", "long enough"}}, from);
  EXPECT_EQ(r.status, 201) << r.body;
  return bodyOf(r).value("token", "");
}

// updatedAt decides which of two writes to the same id the server keeps, and the order in which
// items are listed.
json group(const std::string& id, long long updatedAt, const std::string& name = "Work") {
  return {{"id", id}, {"name", name}, {"color", "#3366ff"}, {"sortOrder", 1}, {"updatedAt", updatedAt}};
}

json contact(const std::string& id, long long updatedAt, const std::string& passwordEnc = "v1:c2VhbGVk") {
  return {{"id", id},
          {"deviceId", "123456789"},
          {"label", "Office"},
          {"passwordEnc", passwordEnc},
          {"groupId", nullptr},
          {"notes", "n"},
          {"lastConnected", nullptr},
          {"updatedAt", updatedAt}};
}

// Runs one statement on the server's SQLite file, as an operator's tool would.
void sqlite(const ServerProcess& server, const std::string& statement) {
  // The server holds the same file open; the 5000 ms busy timeout lets the statement wait for its
  // lock instead of failing with SQLITE_BUSY.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((server.dataDir() / "server.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err != nullptr ? err : "");
  // sqlite3_free is a no-op on null, so it runs whether or not an error message was set.
  sqlite3_free(err);
  sqlite3_close(db);
}

enum class Backend { kSqlite, kPostgres };

class AccountFlowTest : public ::testing::TestWithParam<Backend> {};

TEST_P(AccountFlowTest, SignUpSignInAndTheBookOfEachAccount) {
  ServerProcess::Options opts;
  if (GetParam() == Backend::kPostgres) {
    std::string why;
    // With no PostgreSQL available, shared returns null and fills why, and the PostgreSQL run is
    // skipped rather than failed.
    auto* pg = PostgresInstance::shared(&why);
    if (pg == nullptr) GTEST_SKIP() << why;
    opts.env.emplace_back("DATABASE_URL", pg->url());
  }
  ServerProcess server(VELMOR_BIN_DIR, opts);
  const std::string base = server.url();
  // The timestamp keeps the address unique for each run, which matters when the database is
  // shared; the mixed case checks that the server lowercases it.
  const std::string email = "Alice." + std::to_string(unixNow()) + "@Example.COM";
  std::string lower = email;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

  // Spaces around the address and mixed case: the reply must carry it trimmed and lowercased.
  const HttpReply reg =
      post(base + "/api/account/register",
           {{"email", "  " + email + " "}, {"password", "correct horse"}, {"device_id", "123456789"}});
  ASSERT_EQ(reg.status, 201) << reg.body;
  const json r = bodyOf(reg);
  EXPECT_EQ(r["email"], lower);
  const std::string token = r["token"];
  // A 64-character token expiring 30 days on: 30 * 24 * 3600 = 2592000 s after now, within 5 s.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NEAR(r["expires_at"].get<long long>(), unixNow() + 30LL * 24 * 3600, 5);
  // book_salt must be Base64 of exactly 16 bytes, and sign-in returns the same value.
  const auto salt = base64Decode(r["book_salt"].get<std::string>());
  ASSERT_TRUE(salt.has_value());
  EXPECT_EQ(salt->size(), 16u);
  EXPECT_EQ(reg.headers.at("cache-control"), "no-store");

  const HttpReply me = withToken("GET", base + "/api/account/me", token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(bodyOf(me)["email"], lower);
  EXPECT_NEAR(bodyOf(me)["created_at"].get<long long>(), unixNow(), 5);

  // Signing in again, however the address is typed, gives a new token and the same salt; both tokens work.
  const HttpReply login =
      post(base + "/api/account/login", {{"email", lower}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200) << login.body;
  // A second sign-in yields a new token without revoking the first; both are checked below.
  const std::string second = bodyOf(login)["token"];
  EXPECT_NE(second, token);
  EXPECT_EQ(bodyOf(login)["book_salt"], r["book_salt"]);
  EXPECT_EQ(bodyOf(login)["email"], lower);
  EXPECT_EQ(withToken("GET", base + "/api/account/me", second).status, 200);
  EXPECT_EQ(withToken("GET", base + "/api/account/me", token).status, 200);

  // The book: empty, then what was put, in update order, each item as stored.
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/groups", token)), json::array());
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/contacts", token)), json::array());
  const HttpReply putG = withToken("PUT", base + "/api/book/groups/g-1", token, group("g-1", 200).dump());
  ASSERT_EQ(putG.status, 200) << putG.body;
  EXPECT_EQ(bodyOf(putG), group("g-1", 200));
  // An older copy leaves the stored one and gets it back; an equal or newer one replaces it.
  EXPECT_EQ(bodyOf(withToken("PUT", base + "/api/book/groups/g-1", token, group("g-1", 199, "Old").dump())),
            group("g-1", 200));
  // Group g-1 now has updatedAt 200 and g-0 300, so the group list below puts g-1 first.
  EXPECT_EQ(bodyOf(withToken("PUT", base + "/api/book/groups/g-1", token, group("g-1", 200, "Same").dump())),
            group("g-1", 200, "Same"));
  ASSERT_EQ(withToken("PUT", base + "/api/book/groups/g-0", token, group("g-0", 300).dump()).status, 200);

  // Ids are one escaped path segment: "a/b c" travels as a%2Fb%20c. Sealed passwords are opaque.
  const std::string sealed = "v1:\u00e9\\\"\u0001" + std::string(8000, 'x');
  json c = contact("a/b c", 100, sealed);
  c["groupId"] = "g-1";
  c["lastConnected"] = 1700000000;
  // The id "a/b c" travels percent-escaped as one path segment and is compared unescaped in the
  // body.
  const HttpReply putC = withToken("PUT", base + "/api/book/contacts/a%2Fb%20c", token, c.dump());
  ASSERT_EQ(putC.status, 200) << putC.body;
  EXPECT_EQ(bodyOf(putC), c);
  ASSERT_EQ(withToken("PUT", base + "/api/book/contacts/z", token, contact("z", 50).dump()).status, 200);
  // Listed by updatedAt: z at 50 comes before "a/b c" at 100.
  const json contacts = bodyOf(withToken("GET", base + "/api/book/contacts", token));
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]["id"], "z");
  EXPECT_EQ(contacts[1], c);
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/groups", token)),
            json::array({group("g-1", 200, "Same"), group("g-0", 300)}));

  // Another account with the same ids has a book of its own.
  const std::string other = signUp(base, "bob." + std::to_string(unixNow()) + "@example.org");
  // Bob's book starts empty although the first account already stored items under the same ids.
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/contacts", other)), json::array());
  EXPECT_EQ(withToken("PUT", base + "/api/book/groups/g-1", other, group("g-1", 1, "Bob's").dump()).status,
            200);
  // Deleting z from Bob's book, where it does not exist, answers 204 and leaves the first
  // account's z, as the count of 2 below shows.
  EXPECT_EQ(withToken("DELETE", base + "/api/book/contacts/z", other).status, 204);
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/groups", token))[0], group("g-1", 200, "Same"));
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/contacts", token)).size(), 2u);

  // Deleting is idempotent.
  EXPECT_EQ(withToken("DELETE", base + "/api/book/contacts/z", token).status, 204);
  // A second delete of an id already gone still answers 204.
  EXPECT_EQ(withToken("DELETE", base + "/api/book/contacts/z", token).status, 204);
  EXPECT_EQ(withToken("DELETE", base + "/api/book/groups/g-0", token).status, 204);
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/contacts", token)), json::array({c}));
  EXPECT_EQ(bodyOf(withToken("GET", base + "/api/book/groups", token)),
            json::array({group("g-1", 200, "Same")}));

  // The account survives a restart, and nothing secret reached the log.
  server.restart();
  // After the restart the mixed-case address signs in and the token issued before still works, so
  // both are stored, not held in memory.
  EXPECT_EQ(post(base + "/api/account/login", {{"email", email}, {"password", "correct horse"}}).status, 200);
  EXPECT_EQ(withToken("GET", base + "/api/book/contacts", token).status, 200);
  // Every log line is searched for the password and all three tokens.
  for (const auto& line : server.logLines()) {
    for (const std::string& secret : {std::string("correct horse"), token, second, other}) {
      ASSERT_EQ(line.find(secret), std::string::npos) << "secret in log: " << line;
    }
  }
}

// The name generator gives the two runs readable names, Sqlite and Postgres.
INSTANTIATE_TEST_SUITE_P(Backends, AccountFlowTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) {
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

TEST(AccountRestTest, SignUpAndSignInRefuseWithTextsForPeople) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string reg = server.url() + "/api/account/register";
  const std::string login = server.url() + "/api/account/login";
  // The account exists so the duplicate-address case can reach 409.
  signUp(server.url(), "taken@example.com");
  struct Case {
    std::string url;
    std::string body;
    long status;
    std::string message;
  };
  // Sign-in refuses a short password with 401 like any wrong one, and an unknown address with 401
  // too; only a malformed address gets 400. The 1025-byte password is one past the 1024-byte
  // limit.
  const Case cases[] = {
      {reg, "not json", 400, "the request must be a JSON object"},
      {reg, R"({"email":"a@example.com"})", 400, "e-mail and password are required"},
      {reg, R"({"email":5,"password":"long enough"})", 400, "e-mail and password are required"},
      {reg, R"({"email":"not-an-address","password":"long enough"})", 400, "e-mail address is not valid"},
      {reg, R"({"email":"a@example.com","password":"short"})", 400, "password must be at least 8 characters"},
      {reg, R"({"email":"a@example.com","password":")" + std::string(1025, 'p') + "\"}", 400,
       "password must be at most 1024 bytes"},
      {reg, R"({"email":"a@example.com","password":"long enough","device_id":7})", 400,
       "device_id must be a string"},
      {reg, R"({"email":" TAKEN@example.com","password":"another one"})", 409,
       "an account with this e-mail already exists"},
      {login, R"({"email":"taken@example.com","password":"wrong password"})", 401,
       "wrong e-mail or password"},
      {login, R"({"email":"taken@example.com","password":"short"})", 401, "wrong e-mail or password"},
      {login, R"({"email":"nobody@example.com","password":"long enough"})", 401, "wrong e-mail or password"},
      {login, R"({"email":"nobody","password":"long enough"})", 400, "e-mail address is not valid"},
  };
  for (const auto& c : cases) {
    const HttpReply r = httpRequest("POST", c.url, c.body, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_EQ(message(r), c.message) << c.body;
  }
  // GET on the POST-only endpoint gets 405 and an Allow header naming POST.
  const HttpReply get = httpRequest("GET", reg);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.headers.at("allow"), "POST");
  EXPECT_EQ(httpRequest("GET", server.url() + "/api/account/nothing").status, 404);
  // The taken account still signs in with its own password.
  EXPECT_EQ(post(login, {{"email", "taken@example.com"}, {"password", "long enough"}}).status, 200);
}

TEST(AccountRestTest, MissingUnknownAndExpiredTokensAreNotSignedIn) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string token = signUp(server.url(), "carol@example.com");
  const std::string expired = signUp(server.url(), "dave@example.com");
  // expires_at set to the current second: the test expects a token to stop working at that second.
  sqlite(server,
         "UPDATE account_tokens SET expires_at = CAST(strftime('%s','now') AS INTEGER) WHERE account_id = "
         "(SELECT id FROM accounts WHERE email = 'dave@example.com')");
  // No header, scheme with no token, wrong scheme, a valid token plus one character, an expired
  // token and a 4000-byte token: each must read as not signed in.
  const std::vector<std::vector<std::string>> headers = {{},
                                                         {"Authorization: Bearer"},
                                                         {"Authorization: Basic " + token},
                                                         {auth(token + "0")},
                                                         {auth(expired)},
                                                         {"Authorization: Bearer " + std::string(4000, 'a')}};
  // The PUT sends a valid contact body, so the only cause left for refusal is the missing sign-in.
  for (const std::string path : {"/api/account/me", "/api/book/groups", "/api/book/contacts/x"}) {
    for (const auto& h : headers) {
      const HttpReply r =
          httpRequest(path.ends_with("/x") ? "PUT" : "GET", server.url() + path, contact("x", 1).dump(), h);
      EXPECT_EQ(r.status, 401) << path << " " << (h.empty() ? "" : h[0].substr(0, 40));
      EXPECT_EQ(message(r), "not signed in");
      // A missing WWW-Authenticate header compares as empty, so the failure shows the absence
      // rather than throwing.
      EXPECT_EQ(r.headers.contains("www-authenticate") ? r.headers.at("www-authenticate") : "", "Bearer");
    }
  }
  EXPECT_EQ(withToken("GET", server.url() + "/api/account/me", token).status, 200);
  // Signing in again gives the expired account a working token.
  const HttpReply again =
      post(server.url() + "/api/account/login", {{"email", "dave@example.com"}, {"password", "long enough"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(withToken("GET", server.url() + "/api/account/me", bodyOf(again)["token"]).status, 200);
}

TEST(AccountRestTest, BookItemsAreCheckedAndBoundedInSize) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string token = signUp(server.url(), "erin@example.com");
  const std::string groups = server.url() + "/api/book/groups/";
  const std::string contacts = server.url() + "/api/book/contacts/";
  struct Case {
    std::string method;
    std::string url;
    std::string body;
    long status;
    std::string message;
  };
  // Each of these differs from a valid contact in one field; 4097 is one byte over the notes
  // limit.
  json wrongType = contact("c", 1);
  wrongType["lastConnected"] = "yesterday";
  json tooLong = contact("c", 1);
  tooLong["notes"] = std::string(4097, 'n');
  // A 129-byte id is one over the limit, %FF decodes to a byte that is not UTF-8, %zz is not an
  // escape, and an unescaped "a/b" is two path segments, which gives 404.
  const Case cases[] = {
      {"PUT", groups + "g", "{", 400, "the body must be a JSON object"},
      {"PUT", groups + "g", group("other", 1).dump(), 400, "id in the body differs from the id in the path"},
      {"PUT", groups + "g", R"({"id":"g","name":"n","color":"c","sortOrder":"1","updatedAt":1})", 400,
       "sortOrder must be a whole number"},
      {"PUT", contacts + "c", wrongType.dump(), 400, "lastConnected must be a whole number"},
      {"PUT", contacts + "c", tooLong.dump(), 400, "notes is longer than 4096 bytes"},
      {"PUT", contacts + std::string(129, 'i'), contact(std::string(129, 'i'), 1).dump(), 400,
       "id must be 1 to 128 bytes of UTF-8 text"},
      {"DELETE", contacts + "c%FF", "", 400, "id must be 1 to 128 bytes of UTF-8 text"},
      {"PUT", contacts + "bad%zzescape", "{}", 400, "the id in the path is not properly escaped"},
      {"POST", contacts + "c", contact("c", 1).dump(), 405, "method not allowed"},
      {"DELETE", server.url() + "/api/book/contacts", "", 405, "method not allowed"},
      {"GET", server.url() + "/api/book/people", "", 404, "not found"},
      {"PUT", contacts + "a/b", contact("a/b", 1).dump(), 404, "not found"},
  };
  for (const auto& c : cases) {
    const HttpReply r = withToken(c.method, c.url, token, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.url.substr(0, 80) << " -> " << r.body;
    EXPECT_EQ(message(r), c.message) << c.url.substr(0, 80);
  }
  // None of the refused requests stored anything.
  EXPECT_EQ(bodyOf(withToken("GET", server.url() + "/api/book/contacts", token)), json::array());

  // A body over 64 KiB is answered, not dropped, and the server carries on.
  json huge = contact("c", 1);
  // 70 * 1024 = 71680 bytes of notes put the body over 64 KiB = 65536; the server must answer 413
  // and still take the next normal PUT.
  huge["notes"] = std::string(70 * 1024, 'n');
  const HttpReply big = withToken("PUT", contacts + "c", token, huge.dump());
  EXPECT_EQ(big.status, 413) << big.error;
  EXPECT_EQ(message(big), "the request is too large");
  EXPECT_EQ(withToken("PUT", contacts + "c", token, contact("c", 1).dump()).status, 200);
}

TEST(AccountRestTest, AFullBookRefusesNewItemsButTakesChanges) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string token = signUp(server.url(), "frank@example.com");
  // Fill the book to the limit directly; ten thousand requests would only test patience.
  sqlite(server,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
         "INSERT INTO book_contacts (account_id, id, device_id, label, password_enc, group_id, notes, "
         "last_connected, updated_at) SELECT (SELECT id FROM accounts WHERE email = 'frank@example.com'), "
         "'c' || i, '123456789', '', '', NULL, '', NULL, 1 FROM n");
  // The book now holds 10000 contacts, c0 to c9999 with updatedAt 1, which the test treats as the
  // limit.
  const std::string contacts = server.url() + "/api/book/contacts/";
  const HttpReply full = withToken("PUT", contacts + "new", token, contact("new", 5).dump());
  // A new id is refused while updating the existing c42 succeeds; deleting c0 frees room for
  // exactly one new contact.
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(message(full), "address book is full");
  EXPECT_EQ(withToken("PUT", contacts + "c42", token, contact("c42", 5).dump()).status, 200);
  EXPECT_EQ(bodyOf(withToken("GET", server.url() + "/api/book/contacts", token)).size(), 10000u);
  EXPECT_EQ(withToken("DELETE", contacts + "c0", token).status, 204);
  EXPECT_EQ(withToken("PUT", contacts + "new", token, contact("new", 5).dump()).status, 200);
  // Groups have a room of their own.
  EXPECT_EQ(withToken("PUT", server.url() + "/api/book/groups/g", token, group("g", 1).dump()).status, 200);
}

// -1 when the header is absent, so the bounds checks that follow fail.
long long retryAfter(const HttpReply& r) {
  return r.headers.contains("retry-after") ? std::stoll(r.headers.at("retry-after")) : -1;
}

TEST(AccountRestTest, GuessingIsLimitedPerAddressAndPerAccount) {
  ServerProcess server(VELMOR_BIN_DIR);
  const std::string login = server.url() + "/api/account/login";
  const std::string reg = server.url() + "/api/account/register";

  // Sign-ups: ten from one address, then 429; another address still signs up.
  for (int i = 0; i < 10; ++i) signUp(server.url(), "user" + std::to_string(i) + "@example.com", "127.0.0.2");
  const HttpReply noMore =
      post(reg, {{"email", "user10@example.com"}, {"password", "long enough"}}, "127.0.0.2");
  EXPECT_EQ(noMore.status, 429);
  EXPECT_GE(retryAfter(noMore), 1);
  EXPECT_LE(retryAfter(noMore), 6);
  EXPECT_EQ(message(noMore),
            "too many sign-ups from this address, try again in " + noMore.headers.at("retry-after") + " s");
  signUp(server.url(), "victim@example.com", "127.0.0.3");

  // One address trying many accounts: ten attempts, then 429 whatever the account.
  for (int i = 0; i < 10; ++i) {
    const HttpReply r = post(
        login, {{"email", "user" + std::to_string(i) + "@example.com"}, {"password", "guess"}}, "127.0.0.4");
    ASSERT_EQ(r.status, 401) << i << " " << r.body;
  }
  const HttpReply address =
      post(login, {{"email", "victim@example.com"}, {"password", "long enough"}}, "127.0.0.4");
  EXPECT_EQ(address.status, 429);
  EXPECT_GE(retryAfter(address), 1);
  EXPECT_LE(retryAfter(address), 6);
  EXPECT_EQ(message(address),
            "too many sign-in attempts, try again in " + address.headers.at("retry-after") + " s");

  // Many addresses trying one account: ten attempts, then 429 even with the right password, from anywhere.
  for (int i = 0; i < 10; ++i) {
    const HttpReply r =
        post(login, {{"email", "Victim@example.com"}, {"password", "guess " + std::to_string(i)}},
             "127.0.1." + std::to_string(i + 1));
    ASSERT_EQ(r.status, 401) << i << " " << r.body;
  }
  const HttpReply account =
      post(login, {{"email", "victim@example.com"}, {"password", "long enough"}}, "127.0.2.1");
  // The per-account wait may run up to 12 s, longer than the per-address one.
  EXPECT_EQ(account.status, 429);
  EXPECT_GE(retryAfter(account), 1);
  EXPECT_LE(retryAfter(account), 12);
  EXPECT_EQ(message(account),
            "too many sign-in attempts, try again in " + account.headers.at("retry-after") + " s");
  // Other accounts are not held up by it.
  EXPECT_EQ(post(login, {{"email", "user0@example.com"}, {"password", "long enough"}}, "127.0.2.2").status,
            200);
}

TEST(AccountRestTest, UnknownE_mailsTakeAsLongAsWrongPasswords) {
  ServerProcess server(VELMOR_BIN_DIR);
  signUp(server.url(), "grace@example.com");
  const std::string login = server.url() + "/api/account/login";
  const auto median = [&](const std::string& email, int source) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      const HttpReply r = post(login, {{"email", email}, {"password", "not the one"}},
                               "127.0.3." + std::to_string(source * 10 + i + 1));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      EXPECT_EQ(r.status, 401);
    }
    std::sort(ms.begin(), ms.end());
    // The middle of five sorted times, which discards one outlier at each end.
    return ms[2];
  };
  const double wrongPassword = median("grace@example.com", 1);
  const double unknown = median("nobody-here@example.com", 2);
  std::printf("median sign-in: wrong password %.1f ms, unknown e-mail %.1f ms\n", wrongPassword, unknown);
  // Both pay for one hash; a missing hash would make the unknown case a fraction of the other.
  EXPECT_GT(unknown, wrongPassword * 0.6);
  EXPECT_GT(wrongPassword, unknown * 0.6);
}

}  // namespace
}  // namespace velmor::testsupport
