/*
 * Turns configured ICE server entries into URI strings: the first STUN or STUNS URL becomes the
 * single STUN server, every TURN or TURNS URL is kept with its credentials, and later STUN URLs
 * are listed as ignored. Each URL is split at its first colon into a lowercased scheme and a host
 * part, and a default port is added when none is given. Any malformed URL or unknown scheme fails
 * the whole conversion.
 */
#include "app/internal/videostream/ice_uris.h"

#include <cctype>
#include <string_view>

namespace velmor::videostream {
namespace {

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only unreserved characters pass unchanged; every other byte becomes %XX, so a ':' or '@' in
    // a credential cannot break the user info, e.g. "a@b" becomes "a%40b".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<IceUris> toIceUris(const std::vector<IceServer>& servers) {
  IceUris out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      const Error invalid{"invalid ICE server URL \"" + url + "\""};
      const auto colon = url.find(':');
      if (colon == std::string::npos) return invalid;
      const std::string scheme = lower(std::string_view(url).substr(0, colon));
      std::string_view rest = std::string_view(url).substr(colon + 1);
      if (rest.starts_with("//")) rest.remove_prefix(2);  // the URI form, as some configurations write it
      const auto q = rest.find('?');
      std::string host(rest.substr(0, q));
      // The query keeps its leading '?', e.g. "?transport=tcp", and is appended only to TURN URIs.
      const std::string query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
      // Credentials come only from the server's username and credential fields, so user info or a
      // path in the URL is rejected.
      if (host.empty() || host.find_first_of("@/") != std::string::npos) return invalid;
      const bool bracketed = host.front() == '[';
      // An IPv6 literal contains colons itself, so only "]:" marks a port: "[::1]" gets ":3478",
      // "[::1]:3479" stays.
      const bool hasPort =
          bracketed ? host.find("]:") != std::string::npos : host.find(':') != std::string::npos;
      const bool secure = scheme.back() == 's';
      // A scheme ending in 's' (stuns, turns) defaults to the TLS port 5349, the others to 3478.
      if (!hasPort) host += secure ? ":5349" : ":3478";

      if (scheme == "stun" || scheme == "stuns") {
        // libnice speaks plain STUN; a "stuns" entry is tried as such rather than dropped.
        if (out.stunServer.empty()) {
          out.stunServer = "stun://" + host;
        } else {
          out.ignored.push_back(url);
        }
      } else if (scheme == "turn" || scheme == "turns") {
        std::string uri = scheme + "://";
        if (!server.username.empty()) {
          uri += percentEncode(server.username) + ":" + percentEncode(server.credential) + "@";
        }
        out.turnServers.push_back(uri + host + query);
      } else {
        return invalid;
      }
    }
  }
  return out;
}

}  // namespace velmor::videostream
