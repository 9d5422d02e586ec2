/*
 * Peer is a thin front for Peer::Core. create builds the Core with a back pointer to this Peer,
 * and each public method forwards to it. The handlers stay in Peer, where the Core reads them when
 * messages arrive. The destructor shuts the Core down.
 */
#include "app/internal/webrtc/peer.h"

#include "app/internal/webrtc/gst_runtime.h"
#include "app/internal/webrtc/peer_core.h"

namespace velmor::webrtc {

// Stops at the first failure; preloadElements does its loading once per process and returns the
// same stored failure on later calls.
Status warmUp() {
  if (Status st = initGStreamer(); !st) return st;
  return preloadElements();
}

Result<std::unique_ptr<Peer>> Peer::create(std::string targetId, MessageSender send,
                                           const std::vector<ICEServerConfig>& servers, PeerOptions options) {
  constexpr std::string_view kStep = "new peer connection";
  if (Status st = initGStreamer(); !st) return wrap(kStep, st.error());
  auto ice = toIceUris(servers, options.publicStunUrls);
  if (!ice) return wrap(kStep, ice.error());

  // The constructor is private, hence the plain new. The Core is attached afterwards because it
  // needs this Peer's address as its owner.
  std::unique_ptr<Peer> peer(new Peer(nullptr));
  peer->core_ = std::make_shared<Core>(peer.get(), std::move(targetId), std::move(send), std::move(options));
  // On a build failure the half-built Peer is destroyed on return, and its destructor still runs
  // the Core's shutdown.
  if (Status st = peer->core_->build(*ice); !st) return wrap(kStep, st.error());
  return peer;
}

PeerConnectionFactory Peer::factory() {
  return [](std::string targetId, MessageSender send, const std::vector<ICEServerConfig>& servers,
            const PeerOptions& options) -> Result<std::unique_ptr<PeerConnection>> {
    auto peer = create(std::move(targetId), std::move(send), servers, options);
    if (!peer) return peer.error();
    // Upcast, so the Peer is handed to sessions as their PeerConnection interface.
    return std::unique_ptr<PeerConnection>(std::move(peer).value());
  };
}

Peer::Peer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Peer::~Peer() {
  // core_ is null only if making the Core threw inside create.
  if (core_) core_->shutdown();
}

Status Peer::agentSetup() {
  return core_->agentSetup();
}
Result<std::shared_ptr<DataChannel>> Peer::operatorSetup() {
  return core_->operatorSetup();
}
Status Peer::agentCreateOffer() {
  return core_->createAndSendDescription(true);
}
Status Peer::operatorCreateAnswer() {
  return core_->createAndSendDescription(false);
}
Status Peer::setRemoteDescription(const std::string& json) {
  return core_->setRemoteDescription(json);
}
Status Peer::addICECandidate(const std::string& json) {
  return core_->addIceCandidate(json);
}

Status Peer::sendChat(std::string_view text) {
  return core_->send(kChatLabel, text);
}
Status Peer::sendFileControl(std::string_view text) {
  return core_->send(kFilesLabel, text);
}
// Core::sendBinary always uses the files channel; the label only names it in the error text.
Status Peer::sendFileChunk(std::span<const uint8_t> bytes) {
  return core_->sendBinary(kFilesLabel, bytes);
}
Status Peer::sendControl(std::string_view text) {
  return core_->send(kControlLabel, text);
}

Status Peer::close() {
  return core_->close();
}

const std::string& Peer::targetId() const {
  return core_->targetId();
}
std::shared_ptr<DataChannel> Peer::filesChannel() const {
  return core_->channel(kFilesLabel);
}
std::shared_ptr<DataChannel> Peer::channel(std::string_view label) const {
  return core_->channel(label);
}

}  // namespace velmor::webrtc
