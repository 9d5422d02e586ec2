// Connection state as reported to the log and to onDisconnect, including the peer-loss cases
// webrtcbin does not report itself.
#include "app/internal/webrtc/peer_core.h"

#include "common/log.h"

namespace velmor::webrtc {

bool Peer::Core::isClosing() const {
  std::shared_lock lock(mu_);
  return closing_;
}

void Peer::Core::handleStackState(ConnectionState s) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(stateMu_);
    generation = ++disconnectedGeneration_;  // any change cancels a pending disconnected timeout
  }
  if (s == ConnectionState::kDisconnected) {
    // "disconnected" may recover; one that lasts is a lost peer.
    events_->postAfter(options_.disconnectedTimeout, [weak = weak_from_this(), generation] {
      if (auto self = weak.lock()) self->onDisconnectedTimeout(generation);
    });
  }
  reportState(s);
}

void Peer::Core::onDisconnectedTimeout(uint64_t generation) {
  {
    std::lock_guard lock(stateMu_);
    if (generation != disconnectedGeneration_ || reported_ != ConnectionState::kDisconnected) return;
  }
  reportState(ConnectionState::kFailed);
}

void Peer::Core::checkPeerClosedChannels() {
  // webrtcbin keeps the connection "connected" when the peer closes its side; the peer's close
  // resets every channel's stream, so all channels that had opened being closed by the stack means
  // the peer has gone.
  bool anyOpened = false;
  for (const auto& ch : allChannels()) {
    if (!ch->wasOpened()) continue;
    anyOpened = true;
    if (!ch->closedByStack()) return;
  }
  if (anyOpened) reportState(ConnectionState::kClosed);
}

void Peer::Core::reportState(ConnectionState s) {
  {
    std::lock_guard lock(stateMu_);
    if (terminal_ || reported_ == s) return;
    reported_ = s;
    if (s == ConnectionState::kClosed) terminal_ = true;
  }
  log::info("webrtc state", {{"state", connectionStateName(s)}, {"target", targetId_}});
  if (s != ConnectionState::kFailed && s != ConnectionState::kClosed) return;
  if (isClosing()) return;
  // Copied: the callback may destroy the Peer that holds it.
  auto callback = owner_->handlers_.onDisconnect;
  if (callback) callback();
}

}  // namespace velmor::webrtc
