#include "app/internal/webrtc/ice_server.h"

#include <cctype>

namespace velmor::webrtc {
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
  // Tolerate the URI form ("stun://host") as well as the ICE form ("stun:host").
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const auto q = rest.find('?');
  std::string_view host = rest.substr(0, q);
  if (host.empty() || host.find('@') != std::string_view::npos || host.find('/') != std::string_view::npos) {
    return false;
  }
  out.scheme = std::move(scheme);
  out.hostPort = std::string(host);
  out.query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
  // Add the default port when there is none ("host", "[::1]").
  const bool bracketed = host.front() == '[';
  const auto close = host.find(']');
  const bool hasPort =
      bracketed ? (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':')
                : host.find(':') != std::string_view::npos;
  if (!hasPort) out.hostPort += out.scheme.back() == 's' ? ":5349" : ":3478";
  return true;
}

Error invalidUrl(std::string_view url) {
  return Error{"invalid ICE server URL \"" + std::string(url) + "\""};
}

}  // namespace

void to_json(nlohmann::json& j, const ICEServerConfig& s) {
  j = nlohmann::json::object();
  j["urls"] = s.urls;
  if (!s.username.empty()) j["username"] = s.username;
  if (!s.credential.empty()) j["credential"] = s.credential;
}

void from_json(const nlohmann::json& j, ICEServerConfig& s) {
  s = ICEServerConfig{};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "ICE server must be an object", &j);
  if (auto it = j.find("urls"); it != j.end() && !it->is_null()) {
    if (it->is_string()) {
      s.urls.push_back(it->get<std::string>());
    } else {
      s.urls = it->get<std::vector<std::string>>();
    }
  }
  if (auto it = j.find("username"); it != j.end() && !it->is_null()) s.username = it->get<std::string>();
  if (auto it = j.find("credential"); it != j.end() && !it->is_null()) s.credential = it->get<std::string>();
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

Result<IceUris> toIceUris(const std::vector<ICEServerConfig>& servers,
                          const std::vector<std::string>& publicStunUrls) {
  std::vector<ICEServerConfig> effective = servers;
  if (effective.empty() && !publicStunUrls.empty()) effective.push_back({{publicStunUrls.front()}, "", ""});

  IceUris out;
  for (const auto& server : effective) {
    for (const auto& url : server.urls) {
      ParsedUrl p;
      if (!parseIceUrl(url, p)) return invalidUrl(url);
      if (p.scheme == "stun" || p.scheme == "stuns") {
        // libnice speaks plain STUN only; a "stuns" entry is used as such rather than dropped.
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

}  // namespace velmor::webrtc
