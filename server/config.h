// Server configuration, read once at start from environment variables.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "server/ai/ai_config.h"

namespace velmor::server {

// A token bucket's shape: refilled at `perSecond`, holding at most `burst`. A rate of 0 turns it off.
struct RateLimit {
  double perSecond = 0;
  double burst = 0;

  bool off() const { return perSecond <= 0; }
};

// Connect-requests allowed in any minute, per (requester, target) pair, per requester across all
// targets and per source address across all devices connected from it; 0 turns one off.
struct ConnectLimits {
  size_t perPair = 6;
  size_t perRequester = 20;
  size_t perAddress = 60;
};

struct Config {
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 8080;
  std::filesystem::path tlsCert;  // TLS is on when both are set
  std::filesystem::path tlsKey;
  std::filesystem::path dataDir = "velmor-server-data";
  std::string databaseUrl;  // postgres URL, or empty for SQLite in dataDir
  std::string redisUrl;     // set: one of several instances sharing this Redis; empty: alone
  std::string instanceId;   // this instance's name among them; empty: host name and process ID
  std::string turnSecret;
  std::vector<std::string> turnUrls;
  std::chrono::seconds turnTtl{3600};
  std::filesystem::path releaseFile;
  RateLimit messageRate{200, 400};       // signalling messages per device
  RateLimit registerRate{5.0 / 60, 10};  // registrations per source address
  RateLimit presenceRate{1, 10};         // presence look-ups per device
  RateLimit turnRate{10.0 / 60, 20};     // TURN credentials per device
  // A person signs up once and signs in a few times a day; these stop only someone guessing passwords.
  RateLimit signupRate{10.0 / 60, 10};        // account sign-ups per source address
  RateLimit signinRate{10.0 / 60, 10};        // sign-in attempts per source address
  RateLimit signinAccountRate{5.0 / 60, 10};  // sign-in attempts per e-mail address, from anywhere
  RateLimit aiMessageRate{20.0 / 60, 10};     // assistant messages per device
  RateLimit aiSessionRate{10.0 / 60, 10};     // assistant sessions opened per device
  ConnectLimits connectLimits;
  ai::AiConfig ai;

  bool tls() const { return !tlsCert.empty(); }
  bool turnConfigured() const { return !turnSecret.empty() && !turnUrls.empty(); }
  bool postgres() const { return !databaseUrl.empty(); }
  bool clustered() const { return !redisUrl.empty(); }
};

// Looks a variable up; returns nothing when it is unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup processEnv();

// Reads VELMOR_LISTEN, VELMOR_TLS_CERT, VELMOR_TLS_KEY, VELMOR_DATA_DIR, DATABASE_URL, REDIS_URL,
// VELMOR_INSTANCE_ID, TURN_SECRET, TURN_URLS, VELMOR_TURN_TTL, VELMOR_RELEASE_FILE, VELMOR_RATE_LIMIT,
// VELMOR_REGISTER_LIMIT, VELMOR_PRESENCE_LIMIT, VELMOR_TURN_LIMIT, VELMOR_SIGNUP_LIMIT, VELMOR_SIGNIN_LIMIT,
// VELMOR_SIGNIN_ACCOUNT_LIMIT, VELMOR_AI_MESSAGE_LIMIT, VELMOR_AI_SESSION_LIMIT, VELMOR_CONNECT_LIMIT and
// the assistant's variables (ai_config.h). Errors name the variable at fault.
Result<Config> loadConfig(const EnvLookup& env);

// "host:port" or "[v6]:port" for logs and URLs.
std::string hostPort(const std::string& host, uint16_t port);

}  // namespace velmor::server
