// Account bearer tokens: random, handed out once, kept only as their SHA-256.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::server::account {

// The program treats a sign-in as ended after the same time, so the two agree.
inline constexpr std::chrono::seconds kTokenLifetime = std::chrono::hours(24 * 30);

struct IssuedToken {
  std::string token;  // 32 random bytes as hex: safe in headers and URLs as it is
  std::string hash;   // what the store keeps
  int64_t expiresAt = 0;
};

IssuedToken issueToken(int64_t nowUnix);
// The token of an "Authorization: Bearer <token>" header (the scheme in any letter case), or nothing.
std::optional<std::string_view> bearerToken(std::string_view authorization);

}  // namespace velmor::server::account
