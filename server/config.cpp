/*
 * Reads the server's settings from an environment lookup into a Config, checking each variable in
 * turn and stopping at the first error, which names the variable. Unset variables keep Config's
 * defaults. Small parsers here handle listen addresses, rates, counts and TTLs, while REDIS_URL
 * and the AI settings go through their own parsers.
 */
#include "server/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "server/cluster/redis_url.h"

namespace velmor::server {
namespace {

// Only spaces and tabs are stripped; it serves the TURN_URLS items.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<uint16_t> parsePort(std::string_view s) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Reading into unsigned lets the 65535 check see a port that is too large; an empty string or
  // "80a" fails, while port 0 passes.
  if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

Status parseListen(std::string_view text, Config& cfg) {
  const Error bad{"VELMOR_LISTEN: expected host:port, got \"" + std::string(text) + "\""};
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    // The bracketed form needs "]:" right after the address, as in "[::1]:8443", so a bracketed
    // host without a port is refused.
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return bad;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // Splitting at the last colon lets an unbracketed "::1:8443" still give host "::1" and port
    // 8443.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  auto p = parsePort(port);
  if (!p) return bad;
  cfg.listenHost = host.empty() ? "0.0.0.0" : host;
  if (cfg.listenHost == "localhost") cfg.listenHost = "127.0.0.1";
  cfg.listenPort = *p;
  return {};
}

std::optional<double> parseNumber(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts "inf" and "nan", hence the finiteness check; negatives are refused, so a
  // value is zero or positive.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// "RATE" (burst twice the rate) or "RATE:BURST", counted per `unit`; "0" turns the limit off.
Status parseRateLimit(const char* name, std::string_view text, std::chrono::seconds unit, RateLimit& out) {
  const std::string count = unit == std::chrono::seconds(1) ? "PER_SECOND" : "PER_MINUTE";
  const Error bad{std::string(name) + ": expected " + count + " or " + count + ":BURST, got \"" +
                  std::string(text) + "\""};
  const auto colon = text.find(':');
  auto rate = parseNumber(text.substr(0, colon));
  if (!rate) return bad;
  double burst = *rate * 2;
  if (colon != std::string_view::npos) {
    auto b = parseNumber(text.substr(colon + 1));
    // A burst below 1 is refused unless the rate is 0, in which case any burst passes.
    if (!b || (*b < 1 && *rate > 0)) return bad;
    burst = *b;
  }
  // The rate becomes per second while the burst stays as written. For a per-minute limit, "120:30"
  // gives 2 per second with a burst of 30, and "60" alone gives 1 per second with a burst of 120.
  out = RateLimit{*rate / static_cast<double>(unit.count()), burst};
  return {};
}

std::optional<size_t> parseCount(std::string_view s) {
  size_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars into size_t refuses a leading sign of either kind, so negative counts cannot wrap
  // around.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "PAIR:REQUESTER:ADDRESS" per minute, or "0" for none of them.
Status parseConnectLimits(std::string_view text, ConnectLimits& out) {
  const Error bad{
      "VELMOR_CONNECT_LIMIT: expected PER_PAIR:PER_REQUESTER:PER_ADDRESS (per minute) or 0, got \"" +
      std::string(text) + "\""};
  if (text == "0") {
    out = ConnectLimits{0, 0, 0};
    return {};
  }
  ConnectLimits read;
  size_t* into[] = {&read.perPair, &read.perRequester, &read.perAddress};
  for (size_t i = 0; i < 3; ++i) {
    const auto colon = text.find(':');
    // A colon must follow the first two fields and not the third, so "5:10" and "1:2:3:4" are both
    // refused.
    if ((colon == std::string_view::npos) != (i == 2)) return bad;
    auto n = parseCount(text.substr(0, colon));
    if (!n) return bad;
    *into[i] = *n;
    text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
  }
  // `out` changes only once all three fields have parsed, so a refusal leaves the previous limits
  // in place.
  out = read;
  return {};
}

// Whole seconds; a credential must outlive a session's set-up, and a week is already long for a secret.
Status parseTurnTtl(std::string_view text, std::chrono::seconds& out) {
  auto n = parseCount(text);
  constexpr size_t kWeek = size_t{7} * 24 * 3600;
  // Both bounds are inclusive: 60 and 604800 pass, 59 does not.
  if (!n || *n < 60 || *n > kWeek) {
    return Error{"VELMOR_TURN_TTL: expected whole seconds from 60 to 604800, got \"" + std::string(text) +
                 "\""};
  }
  out = std::chrono::seconds(*n);
  return {};
}

bool isPostgresUrl(std::string_view url) {
  return url.starts_with("postgres://") || url.starts_with("postgresql://");
}

}  // namespace

EnvLookup processEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An empty value counts as unset, so "VELMOR_LISTEN=" keeps the default instead of failing to
    // parse.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

std::string hostPort(const std::string& host, uint16_t port) {
  // Uses the same bracketing as RedisAddress::where(): host "::1" with port 80 gives "[::1]:80".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Result<Config> loadConfig(const EnvLookup& env) {
  Config cfg;
  if (auto v = env("VELMOR_LISTEN")) {
    if (auto st = parseListen(*v, cfg); !st) return st.error();
  }
  auto cert = env("VELMOR_TLS_CERT");
  auto key = env("VELMOR_TLS_KEY");
  // Setting only one of the two is refused; with neither set, the TLS fields keep their defaults.
  if (cert.has_value() != key.has_value()) {
    return Error{"VELMOR_TLS_CERT and VELMOR_TLS_KEY must be set together"};
  }
  if (cert) {
    cfg.tlsCert = *cert;
    cfg.tlsKey = *key;
  }
  if (auto v = env("VELMOR_DATA_DIR")) cfg.dataDir = *v;
  if (auto v = env("DATABASE_URL")) {
    // Only PostgreSQL is reached through a URL; anything else would silently fall back to SQLite.
    if (!isPostgresUrl(*v))
      return Error{"DATABASE_URL: only postgres:// and postgresql:// URLs are supported"};
    cfg.databaseUrl = *v;
  }
  if (auto v = env("REDIS_URL")) {
    // The URL is parsed here only to reject a bad one early; Config keeps the raw string, not the
    // parsed address.
    if (auto addr = cluster::parseRedisUrl(*v); !addr) return addr.error();
    cfg.redisUrl = *v;
  }
  if (auto v = env("VELMOR_INSTANCE_ID")) {
    // It becomes part of Redis key names and log lines.
    const bool plain = std::all_of(v->begin(), v->end(), [](unsigned char c) {
      return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    if (!plain || v->size() > 64) {
      return Error{"VELMOR_INSTANCE_ID: use up to 64 letters, digits, '-', '_' or '.'"};
    }
    cfg.instanceId = *v;
  }
  if (auto v = env("TURN_SECRET")) cfg.turnSecret = *v;
  if (auto v = env("TURN_URLS")) {
    std::string_view rest = *v;
    // Items are trimmed and empty ones dropped, so "a, ,b," gives the two URLs "a" and "b".
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string item = trim(rest.substr(0, comma));
      if (!item.empty()) cfg.turnUrls.push_back(std::move(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (auto v = env("VELMOR_TURN_TTL")) {
    if (auto st = parseTurnTtl(*v, cfg.turnTtl); !st) return st.error();
  }
  if (auto v = env("VELMOR_RELEASE_FILE")) cfg.releaseFile = *v;
  using std::chrono::minutes, std::chrono::seconds;
  const struct {
    const char* name;
    std::chrono::seconds unit;
    // A reference into cfg lets the loop below write each parsed rate straight into its field.
    RateLimit& into;
  } rates[] = {
      {"VELMOR_RATE_LIMIT", seconds(1), cfg.messageRate},
      {"VELMOR_REGISTER_LIMIT", minutes(1), cfg.registerRate},
      {"VELMOR_PRESENCE_LIMIT", seconds(1), cfg.presenceRate},
      {"VELMOR_TURN_LIMIT", minutes(1), cfg.turnRate},
      {"VELMOR_SIGNUP_LIMIT", minutes(1), cfg.signupRate},
      {"VELMOR_SIGNIN_LIMIT", minutes(1), cfg.signinRate},
      {"VELMOR_SIGNIN_ACCOUNT_LIMIT", minutes(1), cfg.signinAccountRate},
      {"VELMOR_AI_MESSAGE_LIMIT", minutes(1), cfg.aiMessageRate},
      {"VELMOR_AI_SESSION_LIMIT", minutes(1), cfg.aiSessionRate},
  };
  for (const auto& r : rates) {
    if (auto v = env(r.name)) {
      if (auto st = parseRateLimit(r.name, *v, r.unit, r.into); !st) return st.error();
    }
  }
  if (auto v = env("VELMOR_CONNECT_LIMIT")) {
    if (auto st = parseConnectLimits(*v, cfg.connectLimits); !st) return st.error();
  }
  // The AI settings are read last from the same lookup, and their error stops loading like any
  // other.
  auto ai = ai::readAiConfig(env);
  if (!ai) return ai.error();
  cfg.ai = std::move(*ai);
  return cfg;
}

}  // namespace velmor::server
