// Who sent a relayed message, as far as this device is concerned. Our server stamps every relayed
// payload with the authenticated sender; without checking it, any device that knows this one's ID
// could end its session or answer its offers, and so take its screen and input.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::controller {

enum class Sender {
  kUnstamped,    // the server did not say: taken as before
  kSessionPeer,  // the peer of the active session
  kAwaitedPeer,  // the device last asked for a session, whose answer and signals are awaited
  kStranger,     // anybody else: ignored
};

// The normalised `from_device_id` of a payload, or "" when there is none.
std::string stampedSender(const nlohmann::json& payload);

// `from`, `sessionPeer` and `awaitedPeer` normalised; empty peers match nobody.
Sender classifySender(const std::string& from, const std::string& sessionPeer,
                      const std::string& awaitedPeer);

}  // namespace velmor::controller
