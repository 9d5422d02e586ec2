// The account endpoints (/api/account/register, /login, /me) and the address-book endpoints
// (/api/book/...), which need an account token. Handlers block on the store and on password hashing
// (tens of milliseconds), so the transport runs them off its network threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/account/account_store.h"
#include "server/account/password_hash.h"
#include "server/config.h"
#include "server/http_routes.h"
#include "server/rate_limiter.h"

namespace velmor::server::account {

class AccountRoutes {
 public:
  // Limits come from `cfg`. Makes the stand-in hash that sign-ins of unknown e-mails are checked
  // against, so they take as long as those of real accounts.
  static Result<std::unique_ptr<AccountRoutes>> create(const Config& cfg, AccountStore& store,
                                                       HashCost cost = {});

  // The answer to a request whose path lies under /api/account/ or /api/book/; nothing for other paths.
  // Safe from several threads at once; `now` drives the rate limits.
  std::optional<HttpResponse> handle(const HttpRequest& req, std::string_view path, Clock::time_point now);

 private:
  AccountRoutes(const Config& cfg, AccountStore& store, HashCost cost, std::string standIn);

  HttpResponse signUp(const HttpRequest& req, Clock::time_point now);
  HttpResponse signIn(const HttpRequest& req, Clock::time_point now);
  HttpResponse me(const HttpRequest& req);
  // The signed-in account of a request, or nothing when its token is missing, unknown or expired.
  Result<std::optional<AccountRecord>> signedIn(const HttpRequest& req);
  // 200 or 201 with a fresh token.
  HttpResponse issueSession(int status, const AccountRecord& account, const std::string& deviceId);

  AccountStore& store_;
  const HashCost cost_;
  const std::string standInHash_;
  KeyedRateLimiter signups_;        // by client address
  KeyedRateLimiter signinAddress_;  // by client address
  KeyedRateLimiter signinAccount_;  // by normalised e-mail
};

}  // namespace velmor::server::account
