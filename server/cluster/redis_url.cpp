/*
 * Turns a REDIS_URL string into a RedisAddress by peeling it from the outside in. The order is the
 * scheme, then the database after the first '/', then credentials before the last '@', and then
 * host and port. Each failure is an error prefixed with REDIS_URL that names the part at fault and
 * never quotes the URL.
 */
#include "server/cluster/redis_url.h"

#include <charconv>

#include "common/encoding.h"

namespace velmor::server::cluster {
namespace {

Error bad(std::string_view why) {
  return Error{"REDIS_URL: " + std::string(why)};
}

// Accepts only a non-empty string that parses whole into `out`'s type. "12x" leaves characters
// behind, and a value past the type's range fails, so a port of 70000 is refused for uint16_t.
bool toNumber(std::string_view s, auto& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string RedisAddress::where() const {
  // A colon in the host marks an IPv6 literal, whose colons need brackets to stay apart from the
  // port's: "::1" with 6379 gives "[::1]:6379".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<RedisAddress> parseRedisUrl(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return bad("only redis:// URLs are supported");
  std::string_view rest = url.substr(kScheme.size());
  RedisAddress out;

  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!db.empty() && (!toNumber(db, out.database) || out.database < 0)) {
      return bad("the database must be a number");
    }
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // Only the first colon splits user from password, so "u:a:b" yields the password "a:b".
    const auto colon = credentials.find(':');
    auto user = percentDecode(credentials.substr(0, colon));
    auto password = percentDecode(colon == std::string_view::npos ? "" : credentials.substr(colon + 1));
    if (!user || !password) return bad("bad %-escape in the credentials");
    out.user = std::move(*user);
    out.password = std::move(*password);
    // redis://secret@host is a common way of writing a password alone.
    if (colon == std::string_view::npos) std::swap(out.user, out.password);
  }

  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return bad("unclosed [ in the host");
    out.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return bad("unexpected text after the host");
      port = after.substr(1);
    }
  } else {
    const auto colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (out.host.empty()) return bad("no host");
  if (!port.empty() && (!toNumber(port, out.port) || out.port == 0)) return bad("bad port");
  return out;
}

}  // namespace velmor::server::cluster
