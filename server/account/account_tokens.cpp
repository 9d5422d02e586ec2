/*
 * Makes account tokens and reads them back: issueToken pairs a random token with the hash the
 * store keeps and an expiry, and bearerToken takes the token out of an Authorization value.
 */
#include "server/account/account_tokens.h"

#include <cctype>

#include "common/random.h"
#include "server/device_auth.h"

namespace velmor::server::account {

IssuedToken issueToken(int64_t nowUnix) {
  IssuedToken t;
  t.token = randomToken(32);
  t.hash = hashToken(t.token);
  t.expiresAt = nowUnix + kTokenLifetime.count();
  return t;
}

std::optional<std::string_view> bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // An empty token counts as none, so "Bearer " alone gives nothing.
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
  }
  return authorization.substr(kScheme.size());
}

}  // namespace velmor::server::account
