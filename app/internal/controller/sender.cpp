/*
 * Finds the sender stamped on a relayed payload and ranks it against the active session's peer and
 * the awaited peer.
 */
#include "app/internal/controller/sender.h"

#include "proto/device_id.h"

namespace velmor::controller {

std::string stampedSender(const nlohmann::json& payload) {
  if (!payload.is_object()) return {};
  auto it = payload.find("from_device_id");
  if (it == payload.end() || !it->is_string()) return {};
  return proto::normalizeDeviceId(it->get<std::string>());
}

Sender classifySender(const std::string& from, const std::string& sessionPeer,
                      const std::string& awaitedPeer) {
  // An empty stamp is kUnstamped before any peer is compared. The session peer is tested before
  // the awaited peer, so a device that is both counts as kSessionPeer.
  if (from.empty()) return Sender::kUnstamped;
  if (!sessionPeer.empty() && sessionPeer == from) return Sender::kSessionPeer;
  if (!awaitedPeer.empty() && awaitedPeer == from) return Sender::kAwaitedPeer;
  return Sender::kStranger;
}

}  // namespace velmor::controller
