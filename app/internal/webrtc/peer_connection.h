// What a session needs of its peer connection to the other device, so that the session can be
// driven by a fake in tests and never names the WebRTC stack. `Peer` is the real one.
//
// Threads: handlers run on threads owned by the connection, never on a WebRTC stack thread;
// messages of one channel arrive one at a time in order. Any method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/webrtc/data_channel.h"
#include "common/ice_server.h"
#include "common/result.h"

namespace velmor::webrtc {

// Channel labels.
inline constexpr std::string_view kChatLabel = "chat";
inline constexpr std::string_view kFilesLabel = "files";
inline constexpr std::string_view kControlLabel = "control";
inline constexpr std::string_view kInputLabel = "input";

// Sends one signal (kind, target device ID, data) to the peer device.
using MessageSender =
    std::function<Status(std::string_view kind, const std::string& target, const std::string& data)>;

struct PeerOptions {
  // Public STUN URLs; the first one is used when the ICE list given to the factory is empty.
  std::vector<std::string> publicStunUrls;
  // libnice leaves loopback addresses out of its candidates; networks that only have loopback
  // (isolated tests) need them.
  bool addLoopbackCandidates = false;
  // A connection that stays "disconnected" this long is reported as failed.
  std::chrono::milliseconds disconnectedTimeout{10000};
  // How long close() waits for the peer to acknowledge the closing of the channels, which is how
  // the other side learns promptly that this side has gone.
  std::chrono::milliseconds closeAckTimeout{500};
};

// Each may stay unset. Set before the offer or answer is made.
struct PeerHandlers {
  std::function<void(std::string)> onInputEvent;          // agent: each "input" message, text or binary
  std::function<void(std::string)> onChatMessage;         // each "chat" message
  std::function<void(std::string)> onFileControl;         // each text message on "files"
  std::function<void(std::vector<uint8_t>)> onFileChunk;  // each binary message on "files"
  std::function<void(std::string)> onControlMessage;      // each "control" message
  std::function<void()> onControlOpen;                    // once, when "control" opens
  std::function<void()> onDisconnect;  // the connection failed or closed while not closing locally
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  virtual void setHandlers(PeerHandlers handlers) = 0;
  // Agent: listens for "input" and creates "chat", "files" and "control".
  virtual Status agentSetup() = 0;
  // Operator: listens for the three agent channels and creates "input", which it returns.
  virtual Result<std::shared_ptr<DataChannel>> operatorSetup() = 0;
  // Create the offer / answer, make it the local description and send it.
  virtual Status agentCreateOffer() = 0;
  virtual Status operatorCreateAnswer() = 0;
  // Apply a remote session description / candidate given in the standard JSON forms.
  virtual Status setRemoteDescription(const std::string& json) = 0;
  virtual Status addICECandidate(const std::string& json) = 0;

  virtual Status sendChat(std::string_view text) = 0;
  virtual Status sendControl(std::string_view text) = 0;
  // Any of the four channels by label, null while unknown.
  virtual std::shared_ptr<DataChannel> channel(std::string_view label) const = 0;

  // No handler runs after this returns, except one already running. Idempotent.
  virtual Status close() = 0;
};

// Builds a peer connection to `targetId`; the one real factory is `Peer::create`.
using PeerConnectionFactory = std::function<Result<std::unique_ptr<PeerConnection>>(
    std::string targetId, MessageSender send, const std::vector<ICEServerConfig>& servers,
    const PeerOptions& options)>;

}  // namespace velmor::webrtc
