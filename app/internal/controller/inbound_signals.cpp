// Signalling messages from the server, on the executor: requests and answers, the peer's WebRTC
// signals (for the data session or the pages' video), and disconnects.
#include "app/internal/auth/unattended_password.h"
#include "app/internal/controller/session_controller.h"
#include "common/log.h"

namespace velmor::controller {

Sender SessionController::senderOf(const nlohmann::json& payload, std::string* from) const {
  std::string stamped = stampedSender(payload);
  const Sender s = classifySender(stamped, active_ ? active_->normalizedPeer : std::string(), awaitedPeer_);
  if (from) *from = std::move(stamped);
  return s;
}

void SessionController::handleSignal(proto::SignalKind kind, const proto::Envelope& env) {
  switch (kind) {
    case proto::SignalKind::kConnectRequest:
      onConnectRequest(env);
      break;
    case proto::SignalKind::kConnectResponse:
      onConnectResponse(env);
      break;
    case proto::SignalKind::kWebRTCOffer:
    case proto::SignalKind::kWebRTCAnswer:
    case proto::SignalKind::kWebRTCIce:
      onWebRTCSignal(kind, env);
      break;
    case proto::SignalKind::kDisconnect:
      onDisconnect(env);
      break;
    default:
      break;
  }
}

void SessionController::onConnectRequest(const proto::Envelope& env) {
  auto req = proto::decodeConnectRequest(env.payload);
  if (!req) return;
  if (req->mode != "password") {
    emit("incoming:request", {{"fromDeviceID", req->fromDeviceId}, {"mode", req->mode}});
    return;
  }
  const std::string hash = deps_.unattendedPasswordHash ? deps_.unattendedPasswordHash() : "";
  if (hash.empty() || req->password.empty() || !auth::verifyArgon2id(req->password, hash)) {
    (void)send(proto::SignalKind::kConnectResponse,
               proto::toJson(proto::ConnectResponsePayload{
                   .targetDeviceId = req->fromDeviceId, .accepted = false, .reason = "wrong_password"}));
    return;
  }
  beginSession(session::Role::kAgent, req->fromDeviceId, [this, peer = req->fromDeviceId](const Status& st) {
    if (!st) return;  // logged, and the operator told why, where the start failed
    // Nobody accepted this session on screen: tell the UI so it shows the session and its video starts.
    emit("session:started", {{"peerDeviceID", peer}, {"role", "agent"}});
  });
}

void SessionController::onConnectResponse(const proto::Envelope& env) {
  auto resp = proto::decodeConnectResponse(env.payload);
  if (!resp) return;
  // Only the device asked may grant or refuse; anyone else could steer the UI into a session.
  if (const Sender from = senderOf(env.payload); from != Sender::kAwaitedPeer && from != Sender::kUnstamped) {
    log::debug("connect-response from a device not asked", {{"from", resp->fromDeviceId}});
    return;
  }
  emit("connect:response",
       {{"fromDeviceID", resp->fromDeviceId}, {"accepted", resp->accepted}, {"reason", resp->reason}});
}

void SessionController::onWebRTCSignal(proto::SignalKind kind, const proto::Envelope& env) {
  auto sig = proto::decodeWebRTCSignal(env.payload);
  if (!sig) return;
  std::string from;
  const Sender sender = senderOf(env.payload, &from);
  if (sender == Sender::kStranger) {
    log::debug("webrtc signal from a device outside the session",
               {{"kind", std::string(proto::kindName(kind))}});
    return;
  }
  if (sig->track == "video") {
    handleVideoSignal(kind, sig->data, sender);
  } else {
    handleDataSignal(kind, sig->data, sender, from);
  }
}

void SessionController::handleDataSignal(proto::SignalKind kind, const std::string& data, Sender sender,
                                         const std::string& from) {
  // The awaited peer's signals wait for its session even while another one is still active.
  const bool toActive =
      sender != Sender::kAwaitedPeer && active_ && active_->phase == ActiveSession::Phase::kRunning;
  if (toActive) {
    if (auto st = active_->session->handleSignal(kind, data); !st) {
      log::warn("handle webrtc signal",
                {{"kind", std::string(proto::kindName(kind))}, {"err", st.errorText()}});
    }
    return;
  }
  held_.push({kind, data, from});
  log::debug("buffered webrtc signal (no active session)", {{"kind", std::string(proto::kindName(kind))}});
}

void SessionController::handleVideoSignal(proto::SignalKind kind, const std::string& data, Sender sender) {
  std::string event;
  switch (kind) {
    case proto::SignalKind::kWebRTCOffer:
      event = "webrtc:video:offer";
      break;
    case proto::SignalKind::kWebRTCAnswer:
      event = "webrtc:video:answer";
      break;
    default:
      event = "webrtc:video:ice";
      break;
  }
  // Answers and candidates for our own streamer go to it; an offer is for an operator page.
  if (sender != Sender::kAwaitedPeer && active_ && active_->streamer &&
      kind != proto::SignalKind::kWebRTCOffer) {
    const char* k = kind == proto::SignalKind::kWebRTCAnswer ? "answer" : "ice";
    if (auto st = active_->streamer->handleSignal(k, data); !st) {
      log::warn("handle video signal", {{"kind", k}, {"err", st.errorText()}});
    }
    return;
  }
  heldVideo_.push({event, data});
  emit(event, data);
}

void SessionController::onDisconnect(const proto::Envelope& env) {
  const Sender from = senderOf(env.payload);
  if (from == Sender::kStranger) {
    log::debug("disconnect from a device outside the session");
    return;
  }
  // The awaited peer gives up on a session not built yet; the active one, if any, is someone else's.
  if (from != Sender::kAwaitedPeer && active_) closeActive(Farewell::kQuiet);
  // An agent whose session could not start says why; the UI shows it instead of a bare end.
  auto d = proto::decodeDisconnect(env.payload);
  if (d && !d->reason.empty()) {
    log::warn("session ended by the other device", {{"reason", d->reason}});
    emit("session:ended", {{"reason", d->reason}});
    return;
  }
  emit("session:ended");
}

}  // namespace velmor::controller
