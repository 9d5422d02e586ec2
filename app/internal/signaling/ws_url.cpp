#include "app/internal/signaling/ws_url.h"

#include <algorithm>
#include <cctype>

namespace velmor::signaling {
namespace {

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (auto pos = s.find(from); pos != std::string::npos) s.replace(pos, from.size(), to);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::string signalingURL(std::string_view serverURL) {
  std::string url(serverURL);
  replaceFirst(url, "https://", "wss://");
  replaceFirst(url, "http://", "ws://");
  url += kSignalingPath;
  return url;
}

Result<WsEndpoint> parseWsURL(std::string_view url) {
  const Error malformed{"malformed ws or wss URL"};
  WsEndpoint ep;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    ep.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return malformed;
  }
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // Credentials in the URL are not supported by the signalling handshake.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return malformed;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return malformed;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return malformed;
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return malformed;
  if (!port.empty() && (!allDigits(port) || std::stoul(std::string(port)) > 65535)) return malformed;

  ep.host = std::string(host);
  ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
  ep.hostField = std::string(authority);
  ep.target = target.empty() ? "/" : std::string(target);
  if (ep.target.front() == '?') ep.target.insert(0, "/");
  return ep;
}

}  // namespace velmor::signaling
