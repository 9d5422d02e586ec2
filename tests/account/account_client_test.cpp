// The account client against answers our server never gives (a 200 for a sign-up, an empty token,
// an error page), from a small loopback responder; the real server's answers are the sync test's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/internal/account/book_key.h"
#include "common/files.h"
#include "tests/account/account_fixture.h"
#include "tests/support/http_responder.h"

namespace velmor::test {
namespace {

// Every client in these tests reads this fixed clock, so expiries can be checked exactly: a
// sign-in made now should expire at kNow plus thirty days.
constexpr int64_t kNow = 1'800'000'000;
// The responder hands back this Base64 salt as book_salt, and the test derives the expected book
// key from it.
const std::string kSalt = "AAECAwQFBgcICQoLDA0ODw==";

class AccountClient : public ::testing::Test {
 protected:
  // Selects the file keyring before the data protector is made in the temporary folder, so saved
  // tokens are protected with a key kept there.
  AccountClient() {
    ::setenv("VELMOR_KEYRING", "file", 1);
    protector_ = platform::makeDataProtector(dir_.path());
  }
  // Each call makes a new client on the same account.json and loads whatever sign-in is saved
  // there, as a restarted program would; the device id is fixed and the clock returns kNow.
  std::unique_ptr<account::Client> client(const std::string& url) {
    auto c = std::make_unique<account::Client>(url, "123456789", dir_ / "account.json", protector_,
                                               [] { return kNow; });
    c->load();
    return c;
  }

  TempDir dir_;
  std::shared_ptr<platform::DataProtector> protector_;
};

TEST_F(AccountClient, ASignInIsSentAsTypedAndKeptProtectedForThirtyDays) {
  HttpResponder server([](const RecordedRequest&) {
    return Reply{200, R"({"email":"ann@example.org","token":"tok-abc","book_salt":")" + kSalt + "\"}"};
  });
  auto c = client(server.url());
  // The e-mail goes out as typed, leading space and capitals included; the status reports the
  // lower-case e-mail from the answer.
  auto s = c->login({}, " Ann@Example.org", "pw word");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(s->loggedIn);
  EXPECT_EQ(s->email, "ann@example.org");

  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/account/login");
  EXPECT_EQ(
      nlohmann::json::parse(req.body),
      (nlohmann::json{{"email", " Ann@Example.org"}, {"password", "pw word"}, {"device_id", "123456789"}}));
  // A sign-in request carries no token yet.
  EXPECT_EQ(req.headers.find("Authorization"), std::string::npos);

  const std::string saved = files::read(dir_ / "account.json").value();
  // The token must not appear in the file as plain text; only loading it through the protector
  // gives it back.
  EXPECT_EQ(saved.find("tok-abc"), std::string::npos);
  auto state = account::loadState(dir_ / "account.json", *protector_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->token, "tok-abc");
  // 30 * 24 * 3600 = 2,592,000 seconds after kNow.
  EXPECT_EQ(state->expiresAt, kNow + 30 * 24 * 3600);
  EXPECT_EQ(state->bookKey, account::deriveBookKey("pw word", kSalt).value());

  // A second client on the same file stands for a restart; after logout the file must be gone.
  EXPECT_TRUE(client(server.url())->loggedIn()) << "after a restart";
  c->logout();
  EXPECT_FALSE(c->loggedIn());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "account.json"));
}

TEST_F(AccountClient, FailuresSayWhatTheServerSaidAndKeepThePreviousSignIn) {
  const struct {
    const char* what;
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {"sign-up answered 200", 200, R"({"error":{"message":"use the other door"}})", "use the other door"},
      {"sign-up answered 200 without a message", 200, R"({"email":"a@b.c","token":"t"})",
       "server error: 200"},
      {"error page", 502, "<html>bad gateway</html>", "server error: 502"},
      {"message in another letter case", 409, R"({"ERROR":{"Message":"taken"}})", "taken"},
  };
  // A saved sign-in that each failed sign-up below must leave untouched; it expires at kNow + 10,
  // so it still counts.
  ASSERT_TRUE(account::saveState(dir_ / "account.json", {"old@x.org", "old-token", kNow + 10, std::nullopt},
                                 *protector_));
  // Each case gets a new responder and client; each failure must report the expected error text
  // and keep the old e-mail and token.
  for (const auto& k : cases) {
    HttpResponder server([&](const RecordedRequest&) { return Reply{k.status, k.body}; });
    auto c = client(server.url());
    auto s = c->registerAccount({}, "a@b.c", "password");
    ASSERT_FALSE(s) << k.what;
    EXPECT_EQ(s.error().text, k.error) << k.what;
    EXPECT_EQ(c->email(), "old@x.org") << k.what;
    EXPECT_EQ(c->state()->token, "old-token") << k.what;
  }
}

TEST_F(AccountClient, AnAnswerWithoutATokenIsAnInvalidResponse) {
  // An empty token, a body that is not JSON and a JSON array are all refused the same way, and
  // nothing counts as signed in.
  for (const char* body : {R"({"email":"a@b.c","token":""})", "not json", "[]"}) {
    HttpResponder server([&](const RecordedRequest&) { return Reply{200, body}; });
    auto c = client(server.url());
    auto s = c->login({}, "a@b.c", "password");
    ASSERT_FALSE(s) << body;
    EXPECT_EQ(s.error().text, "invalid server response") << body;
    EXPECT_FALSE(c->loggedIn());
  }
}

TEST_F(AccountClient, AccountRequestsCarryTheTokenAndNameTheirStatus) {
  HttpResponder server([](const RecordedRequest& r) {
    if (r.target == "/api/account/login") return Reply{200, R"({"email":"a@b.c","token":"tok-9"})"};
    if (r.target == "/api/account/me") return Reply{200, R"({"email":"a@b.c"})"};
    return Reply{403, R"({"error":{"message":"no"}})"};
  });
  auto c = client(server.url());
  ASSERT_TRUE(c->login({}, "a@b.c", "password"));
  // This login answer has no book_salt, so no book key is derived.
  EXPECT_FALSE(c->state()->bookKey) << "no salt, no key: passwords stay on the device";
  EXPECT_EQ(c->getMe({}).value().email, "a@b.c");
  // The /api/account/me request is the last one recorded, and it must carry the token from the
  // sign-in.
  EXPECT_NE(server.requests().back().headers.find("Bearer tok-9"), std::string::npos);
  // Any other path gets 403: get turns it into an error naming the method, path and status, while
  // put still returns the response with that status.
  EXPECT_EQ(c->get({}, "/api/book/groups").error().text, "GET /api/book/groups: status 403");
  EXPECT_EQ(c->put({}, "/api/book/groups/g1", "{}").value().status, 403);
}

}  // namespace
}  // namespace velmor::test
