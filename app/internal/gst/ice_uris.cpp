#include "app/internal/gst/ice_uris.h"

#include <cctype>

namespace velmor::gst {
namespace {

struct ParsedUrl {
  std::string scheme;  // stun, stuns, turn, turns
  std::string hostPort;
  std::string query;  // with its leading '?', or empty
};

bool parseIceUrl(std::string_view url, ParsedUrl& out) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "stun" && scheme != "stuns" && scheme != "turn" && scheme != "turns") return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const auto q = rest.find('?');
  std::string_view host = rest.substr(0, q);
  if (host.empty() || host.find('@') != std::string_view::npos || host.find('/') != std::string_view::npos) {
    return false;
  }
  out.scheme = std::move(scheme);
  out.hostPort = std::string(host);
  out.query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
  // "host" and "[::1]" have no port; "[::1]:3478" has one.
  const bool bracketed = host.front() == '[';
  const auto close = host.find(']');
  const bool hasPort =
      bracketed ? (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':')
                : host.find(':') != std::string_view::npos;
  if (!hasPort) out.hostPort += out.scheme.back() == 's' ? ":5349" : ":3478";
  return true;
}

}  // namespace

Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers) {
  IceUris out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      ParsedUrl p;
      if (!parseIceUrl(url, p)) return Error{"invalid ICE server URL \"" + url + "\""};
      if (p.scheme == "stun" || p.scheme == "stuns") {
        if (out.stunServer.empty()) {
          out.stunServer = "stun://" + p.hostPort;
        } else {
          out.ignored.push_back(url);
        }
        continue;
      }
      std::string uri = p.scheme + "://";
      if (!server.username.empty()) {
        uri += percentEncode(server.username) + ":" + percentEncode(server.credential) + "@";
      }
      uri += p.hostPort + p.query;
      out.turnServers.push_back(std::move(uri));
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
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

std::string withoutCredentials(const std::string& uri) {
  const auto scheme = uri.find("://");
  const auto at = uri.find('@');
  if (scheme == std::string::npos || at == std::string::npos) return uri;
  return uri.substr(0, scheme + 3) + uri.substr(at + 1);
}

}  // namespace velmor::gst
