// The backend's WebRTC peer connection to the other device: no media, four data channels
// ("chat", "files", "control" made by the agent; "input" made by the operator). The agent offers,
// the operator answers, and candidates trickle both ways through the given MessageSender.
//
// Threads: every callback below runs on a thread owned by this Peer, never on a WebRTC stack
// thread. Messages of one channel arrive one at a time in order, each channel on its own thread;
// connection events (onDisconnect, candidate sending, low-buffer callbacks) on another. Any method,
// including close() and the destructor, may be called from any thread, also from within a callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/webrtc/data_channel.h"
#include "app/internal/webrtc/ice_server.h"
#include "app/internal/webrtc/peer_connection.h"
#include "common/result.h"
#include "proto/signal_kind.h"

namespace velmor::webrtc {

// Signal kinds handed to the MessageSender.
inline constexpr std::string_view kOfferKind = proto::kindName(proto::SignalKind::kWebRTCOffer);
inline constexpr std::string_view kAnswerKind = proto::kindName(proto::SignalKind::kWebRTCAnswer);
inline constexpr std::string_view kIceKind = proto::kindName(proto::SignalKind::kWebRTCIce);

// Starts the WebRTC stack ahead of the first peer: loads GStreamer and makes this process's DTLS
// certificate, which otherwise adds up to two seconds to the first connection. Optional and
// blocking; call it once at start-up from a background task. Safe to call again or concurrently.
Status warmUp();

class Peer final : public PeerConnection {
 public:
  // Builds the peer connection. Fails with "new peer connection: <cause>".
  static Result<std::unique_ptr<Peer>> create(std::string targetId, MessageSender send,
                                              const std::vector<ICEServerConfig>& servers,
                                              PeerOptions options = {});
  // The factory sessions are given.
  static PeerConnectionFactory factory();
  ~Peer() override;  // closes the connection and waits for the stack to stop; no callback runs afterwards
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Agent: listens for "input" and creates "chat", "files" and "control".
  Status agentSetup() override;
  // Operator: listens for the three agent channels and creates "input", which it returns.
  Result<std::shared_ptr<DataChannel>> operatorSetup() override;

  // Create the offer / answer, make it the local description and send it. Candidates found
  // meanwhile are sent after it.
  Status agentCreateOffer() override;
  Status operatorCreateAnswer() override;
  // Apply a remote session description / candidate given in the standard JSON forms.
  Status setRemoteDescription(const std::string& json) override;
  Status addICECandidate(const std::string& json) override;

  Status sendChat(std::string_view text) override;
  Status sendFileControl(std::string_view text);
  Status sendFileChunk(std::span<const uint8_t> bytes);
  Status sendControl(std::string_view text) override;

  // Marks the peer as closing (so no onDisconnect follows), closes the channels and stops the
  // connection. Later sends fail with the "not ready" texts. Idempotent.
  Status close() override;

  const std::string& targetId() const;
  // The "files" channel, for senders that pace bulk data by its buffered amount; null until it
  // exists (agent) or is announced (operator).
  std::shared_ptr<DataChannel> filesChannel() const;
  // Any of the four channels by label, null while unknown.
  std::shared_ptr<DataChannel> channel(std::string_view label) const override;

  void setHandlers(PeerHandlers handlers) override { handlers_ = std::move(handlers); }
  // The handlers one at a time, for callers that set them separately; also before the offer or
  // answer is made.
  PeerHandlers& handlers() { return handlers_; }

  class Core;  // implementation; public only so that the implementation files can name it

 private:
  explicit Peer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  PeerHandlers handlers_;
};

}  // namespace velmor::webrtc
