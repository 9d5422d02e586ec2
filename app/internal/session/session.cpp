// What both roles share: building the peer, applying signals, chat and closing.
#include "app/internal/session/session.h"

#include "app/internal/session/control_message.h"
#include "common/log.h"

namespace velmor::session {

Session::Session(Config config, Services services, std::shared_ptr<SessionObserver> observer)
    : cfg_(std::move(config)),
      services_(std::move(services)),
      observer_(std::move(observer)),
      encodeJpeg_(std::make_shared<std::atomic<bool>>(cfg_.encodeJpeg)),
      unlocked_(!(cfg_.role == Role::kAgent && cfg_.locked)) {}

Session::~Session() {
  closeQuiet();
  // The peer's handlers use the members below it; its destructor waits for a running one.
  peer_.reset();
}

Result<std::unique_ptr<Session>> Session::start(Config config, Services services,
                                                std::shared_ptr<SessionObserver> observer) {
  if (!observer) observer = std::make_shared<SessionObserver>();
  std::unique_ptr<Session> s(new Session(std::move(config), std::move(services), std::move(observer)));
  if (!s->services_.openPeer) return Error{"new peer connection: no WebRTC stack"};
  auto peer = s->services_.openPeer(s->cfg_.peerDeviceId, s->cfg_.sendSignal, s->cfg_.iceServers,
                                    s->cfg_.peerOptions);
  if (!peer) return peer.error();
  s->peer_ = std::move(peer).value();
  s->files_ = std::make_unique<filetransfer::Manager>(
      [peer = s->peer_.get()] { return peer->channel("files"); }, s->cfg_.fileEvents, s->cfg_.files);
  Status st = s->cfg_.role == Role::kAgent ? s->startAgent() : s->startOperator();
  if (!st) {
    s->closeQuiet();
    return st.error();
  }
  return s;
}

Status Session::negotiate() {
  return cfg_.role == Role::kAgent ? peer_->agentCreateOffer() : Status::success();
}

Status Session::handleSignal(proto::SignalKind kind, const std::string& data) {
  switch (kind) {
    case proto::SignalKind::kWebRTCOffer:
      if (auto st = peer_->setRemoteDescription(data); !st) return st;
      return peer_->operatorCreateAnswer();
    case proto::SignalKind::kWebRTCAnswer:
      return peer_->setRemoteDescription(data);
    case proto::SignalKind::kWebRTCIce:
      return peer_->addICECandidate(data);
    default:
      return {};
  }
}

// A locked agent lets nothing of this machine be listed, pulled or written before the password.
void Session::onFileMessage(std::string_view bytes, bool isControl) {
  if (!unlocked_) return;
  files_->handleMessage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), isControl);
}

Status Session::sendChat(std::string_view text) {
  return peer_->sendChat(text);
}

void Session::close() {
  (void)peer_->sendControl(encode(ControlMessage{.type = "disconnect"}));
  closeQuiet();
}

void Session::closeQuiet() {
  std::call_once(closeOnce_, [this] {
    if (files_) files_->close();  // transfers in flight end as "session ended" on both sides
    commands_.stop();             // cancels them: each kills its process group
    tasks_.stop();                // cancels the report, ends and joins the capture loop
    if (peer_) (void)peer_->close();
  });
}

}  // namespace velmor::session
