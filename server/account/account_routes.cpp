#include "server/account/account_routes.h"

#include <chrono>
#include <variant>

#include "common/encoding.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/random.h"
#include "server/account/account_tokens.h"
#include "server/account/answers.h"
#include "server/account/book_routes.h"
#include "server/account/email.h"
#include "server/device_auth.h"

namespace velmor::server::account {
namespace {

// Enforced only at sign-up; sign-in applies just the maximum.
constexpr size_t kMinPasswordBytes = 8;
// Argon2 takes any length, but nobody types more; a cap keeps a request from making us read megabytes.
constexpr size_t kMaxPasswordBytes = 1024;
// Longest device_id accepted in a sign-up or sign-in body; it is stored with the session token.
constexpr size_t kMaxDeviceIdBytes = 64;
// Random bytes of each new account's book salt, stored base64-encoded and returned with every
// session.
constexpr size_t kBookSaltBytes = 16;
constexpr std::string_view kAccountPrefix = "/api/account/";
constexpr std::string_view kBookPrefix = "/api/book/";

// Wall-clock seconds since the Unix epoch, used for account and token times; rate limits use the
// Clock time passed to handle instead.
int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The checked fields of a sign-up or sign-in body; deviceId stays empty when the body has none.
struct Credentials {
  std::string email;  // normalised
  std::string password;
  std::string deviceId;
};

// The body of a sign-up or sign-in, or the 400 to answer. Sign-in leaves the minimum length out: a
// short password simply does not match, and saying so would only help someone guessing.
std::variant<Credentials, HttpResponse> readCredentials(std::string_view body, bool signUp) {
  // Checks run in this order and the first failure picks the 400's message: a non-object body, a
  // missing or non-string field, a bad address, then the lengths.
  const nlohmann::json j = velmor::json::parseLimited(body);
  if (j.is_discarded() || !j.is_object()) return errorAnswer(400, "the request must be a JSON object");
  const auto email = j.find("email");
  const auto password = j.find("password");
  if (email == j.end() || !email->is_string() || password == j.end() || !password->is_string()) {
    return errorAnswer(400, "e-mail and password are required");
  }
  Credentials c;
  auto normal = normaliseEmail(email->get_ref<const std::string&>());
  if (!normal) return errorAnswer(400, "e-mail address is not valid");
  c.email = std::move(*normal);
  c.password = password->get<std::string>();
  if (signUp && c.password.size() < kMinPasswordBytes) {
    return errorAnswer(400, "password must be at least " + std::to_string(kMinPasswordBytes) + " characters");
  }
  if (c.password.size() > kMaxPasswordBytes) {
    return errorAnswer(400, "password must be at most " + std::to_string(kMaxPasswordBytes) + " bytes");
  }
  // device_id is optional: absent or null leaves it empty, while any other non-string value is
  // refused.
  if (auto d = j.find("device_id"); d != j.end() && !d->is_null()) {
    if (!d->is_string()) return errorAnswer(400, "device_id must be a string");
    c.deviceId = d->get<std::string>();
    if (c.deviceId.size() > kMaxDeviceIdBytes) return errorAnswer(400, "device_id is too long");
  }
  return c;
}

}  // namespace

Result<std::unique_ptr<AccountRoutes>> AccountRoutes::create(const Config& cfg, AccountStore& store,
                                                             HashCost cost) {
  auto standIn = hashPassword(randomToken(16), cost);
  if (!standIn) return wrap("account routes", standIn.error());
  return std::unique_ptr<AccountRoutes>(new AccountRoutes(cfg, store, cost, std::move(*standIn)));
}

AccountRoutes::AccountRoutes(const Config& cfg, AccountStore& store, HashCost cost, std::string standIn)
    : store_(store),
      cost_(cost),
      standInHash_(std::move(standIn)),
      signups_(cfg.signupRate),
      signinAddress_(cfg.signinRate),
      signinAccount_(cfg.signinAccountRate) {}

// Returns nothing for a path under neither prefix, so the caller can route it elsewhere; a wrong
// method gets 405 with an Allow header, an unknown account path 404.
std::optional<HttpResponse> AccountRoutes::handle(const HttpRequest& req, std::string_view path,
                                                  Clock::time_point now) {
  const std::string& m = req.method;
  if (path.starts_with(kAccountPrefix)) {
    const std::string_view what = path.substr(kAccountPrefix.size());
    if (what == "register" || what == "login") {
      if (m != "POST") {
        HttpResponse r = errorAnswer(405, "method not allowed");
        r.headers.emplace_back("Allow", "POST");
        return r;
      }
      return what == "register" ? signUp(req, now) : signIn(req, now);
    }
    if (what == "me") {
      if (m != "GET") {
        HttpResponse r = errorAnswer(405, "method not allowed");
        r.headers.emplace_back("Allow", "GET");
        return r;
      }
      return me(req);
    }
    return errorAnswer(404, "not found");
  }
  if (path.starts_with(kBookPrefix)) {
    // A store failure and a request without a valid token are answered here, so book routes only
    // ever see a signed-in account's id.
    auto account = signedIn(req);
    if (!account) return internalError(account.error());
    if (!account->has_value()) return notSignedIn();
    return bookRequest(store_, (*account)->id, req, path.substr(kBookPrefix.size()));
  }
  return std::nullopt;
}

HttpResponse AccountRoutes::signUp(const HttpRequest& req, Clock::time_point now) {
  // Every attempt counts, well-formed or not: each one may cost a password hash.
  if (auto v = signups_.allow(req.clientAddress, now); !v.allowed) {
    log::debug("sign-up rate limited", {{"addr", req.clientAddress}});
    return tooManyAttempts("too many sign-ups from this address", v);
  }
  auto read = readCredentials(req.body, true);
  if (auto* r = std::get_if<HttpResponse>(&read)) return std::move(*r);
  const Credentials& c = std::get<Credentials>(read);

  auto hash = hashPassword(c.password, cost_);
  if (!hash) return internalError(hash.error());
  auto salt = randomBytes(kBookSaltBytes);
  if (!salt) return internalError(salt.error());
  // Each account gets a fresh random id, its password hash, a base64 book salt and its creation
  // time in Unix seconds.
  const AccountRecord account{uuid4(), c.email, std::move(*hash), base64Encode(*salt), nowUnix()};
  auto created = store_.createAccount(account);
  if (!created) return internalError(created.error());
  // createAccount yields false, not an error, when the e-mail is taken; that becomes the 409.
  if (!*created) return errorAnswer(409, "an account with this e-mail already exists");
  log::info("account created", {{"account", account.id}});
  return issueSession(201, account, c.deviceId);
}

HttpResponse AccountRoutes::signIn(const HttpRequest& req, Clock::time_point now) {
  if (auto v = signinAddress_.allow(req.clientAddress, now); !v.allowed) {
    log::debug("sign-in rate limited", {{"addr", req.clientAddress}});
    return tooManyAttempts("too many sign-in attempts", v);
  }
  auto read = readCredentials(req.body, false);
  if (auto* r = std::get_if<HttpResponse>(&read)) return std::move(*r);
  const Credentials& c = std::get<Credentials>(read);
  // Counted before the password is checked, from every address together, so spreading guesses over
  // many addresses does not get past it.
  if (auto v = signinAccount_.allow(c.email, now); !v.allowed) {
    log::debug("sign-in rate limited for an account", {{"addr", req.clientAddress}});
    return tooManyAttempts("too many sign-in attempts", v);
  }
  auto account = store_.accountByEmail(c.email);
  if (!account) return internalError(account.error());
  // An unknown e-mail is checked against the stand-in hash, so the answer takes as long as for a wrong
  // password and says the same: nobody learns which addresses have accounts.
  const bool match =
      verifyPassword(account->has_value() ? (*account)->passwordHash : standInHash_, c.password);
  if (!account->has_value() || !match) return errorAnswer(401, "wrong e-mail or password");
  // A failed prune of old tokens is only logged; the sign-in still succeeds.
  if (auto st = store_.pruneTokens((*account)->id, nowUnix()); !st)
    log::warn("prune tokens failed", {{"err", st.errorText()}});
  return issueSession(200, **account, c.deviceId);
}

HttpResponse AccountRoutes::me(const HttpRequest& req) {
  auto account = signedIn(req);
  if (!account) return internalError(account.error());
  if (!account->has_value()) return notSignedIn();
  return jsonAnswer(200, {{"email", (*account)->email}, {"created_at", (*account)->createdAt}});
}

// A request without a bearer token gives an empty account, not an error; a token is looked up by
// its hash together with the current time, so the store never holds the plain token.
Result<std::optional<AccountRecord>> AccountRoutes::signedIn(const HttpRequest& req) {
  auto token = bearerToken(req.authorization);
  if (!token) return std::optional<AccountRecord>{};
  return store_.accountByToken(hashToken(*token), nowUnix());
}

// Only the token's hash goes into the store, bound to the account and the device id (possibly
// empty); the plain token is returned once, in this answer.
HttpResponse AccountRoutes::issueSession(int status, const AccountRecord& account,
                                         const std::string& deviceId) {
  const int64_t now = nowUnix();
  const IssuedToken t = issueToken(now);
  if (auto st = store_.addToken({t.hash, account.id, deviceId, now, t.expiresAt}); !st) {
    return internalError(st.error());
  }
  return jsonAnswer(status, {{"email", account.email},
                             {"token", t.token},
                             {"expires_at", t.expiresAt},
                             {"book_salt", account.bookSalt}});
}

}  // namespace velmor::server::account
