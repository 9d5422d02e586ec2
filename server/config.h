// Server configuration, read once at start from environment variables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor::server {

struct RateLimit {
  double perSecond = 200;  // sustained messages per second per device; 0 disables the limit
  double burst = 400;
};

struct Config {
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 8080;
  std::filesystem::path tlsCert;  // TLS is on when both are set
  std::filesystem::path tlsKey;
  std::filesystem::path dataDir = "velmor-server-data";
  std::string databaseUrl;  // postgres URL, or empty for SQLite in dataDir
  std::string turnSecret;
  std::vector<std::string> turnUrls;
  std::filesystem::path releaseFile;
  RateLimit messageRate;

  bool tls() const { return !tlsCert.empty(); }
  bool turnConfigured() const { return !turnSecret.empty() && !turnUrls.empty(); }
  bool postgres() const { return !databaseUrl.empty(); }
};

// Looks a variable up; returns nothing when it is unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup processEnv();

// Reads VELMOR_LISTEN, VELMOR_TLS_CERT, VELMOR_TLS_KEY, VELMOR_DATA_DIR, DATABASE_URL, TURN_SECRET,
// TURN_URLS, VELMOR_RELEASE_FILE and VELMOR_RATE_LIMIT. Errors name the variable at fault.
Result<Config> loadConfig(const EnvLookup& env);

// "host:port" or "[v6]:port" for logs and URLs.
std::string hostPort(const std::string& host, uint16_t port);

}  // namespace velmor::server
