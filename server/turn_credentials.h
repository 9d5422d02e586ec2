// Time-limited TURN credentials in the TURN REST form that coturn checks with its shared secret
// (use-auth-secret / static-auth-secret): username "<expiry>:<device>", password Base64(HMAC-SHA1(secret,
// username)).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::server {

struct TurnCredentials {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// Base64 of HMAC-SHA1(secret, username).
std::string turnPassword(std::string_view secret, std::string_view username);

TurnCredentials makeTurnCredentials(std::string_view secret, const std::vector<std::string>& urls,
                                    std::string_view deviceId, int64_t nowUnix, std::chrono::seconds ttl);

}  // namespace velmor::server
