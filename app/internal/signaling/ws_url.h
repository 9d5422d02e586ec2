// Signalling WebSocket addresses: the rewrite of a server base URL into its WebSocket URL, and the
// split of a WebSocket URL into what a dial needs.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::signaling {

inline constexpr std::string_view kSignalingPath = "/ws/signaling";

// Replaces the first "https://" with "wss://", then the first "http://" with "ws://", then appends
// "/ws/signaling". Only text is rewritten: "http://host/" gives "ws://host//ws/signaling".
std::string signalingURL(std::string_view serverURL);

struct WsEndpoint {
  bool tls = false;
  std::string host;       // without brackets for IPv6 literals
  std::string port;       // "80" / "443" when the URL names none
  std::string hostField;  // the authority as written in the URL, for the Host header
  std::string target;     // path and query, "/" when empty
};

// Accepts "ws://" and "wss://" URLs only; anything else is "malformed ws or wss URL".
Result<WsEndpoint> parseWsURL(std::string_view url);

}  // namespace velmor::signaling
