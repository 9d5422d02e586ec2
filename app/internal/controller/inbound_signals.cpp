// Signalling messages from the server, on the executor: requests and answers, the peer's WebRTC
// signals (for the data session or the pages' video), and disconnects.
#include <algorithm>

#include "app/internal/controller/session_controller.h"
#include "common/log.h"
#include "proto/device_id.h"

namespace velmor::controller {
namespace {

// Requests remembered at once; more are dropped oldest first (nobody answers forty requests).
constexpr size_t kMaxPendingRequests = 32;

}  // namespace

Sender SessionController::senderOf(const nlohmann::json& payload, std::string* from) const {
  std::string stamped = stampedSender(payload);
  // An unanswered request whose time is up trusts nobody any more.
  const bool awaiting = !awaitedPeer_.empty() && now() < awaitedUntil_;
  const Sender s = classifySender(stamped, active_ ? active_->normalizedPeer : std::string(),
                                  awaiting ? awaitedPeer_ : std::string());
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

void SessionController::clearAwaited() {
  awaitedPeer_.clear();
  awaitedTarget_.clear();
  pendingPassword_.reset();
}

bool SessionController::takePendingRequest(const std::string& requester) {
  auto it = incoming_.find(proto::normalizeDeviceId(requester));
  if (it == incoming_.end()) return false;
  const bool fresh = now() - it->second < kRequestLife;
  incoming_.erase(it);
  return fresh;
}

void SessionController::onConnectRequest(const proto::Envelope& env) {
  auto req = proto::decodeConnectRequest(env.payload);
  if (!req) return;
  const std::string requester = proto::normalizeDeviceId(req->fromDeviceId);
  if (req->mode != "password") {
    const auto at = now();
    std::erase_if(incoming_, [&](const auto& kv) { return at - kv.second >= kRequestLife; });
    while (incoming_.size() >= kMaxPendingRequests) {
      incoming_.erase(std::min_element(incoming_.begin(), incoming_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    if (!requester.empty()) incoming_[requester] = at;
    emit("incoming:request", {{"fromDeviceID", req->fromDeviceId}, {"mode", req->mode}});
    return;
  }
  auto refuse = [&](const char* reason) {
    (void)send(proto::SignalKind::kConnectResponse,
               proto::toJson(proto::ConnectResponsePayload{
                   .targetDeviceId = req->fromDeviceId, .accepted = false, .reason = reason}));
  };
  if (!req->password.empty()) {
    // An older operator: its password has already crossed the server in clear. Not checked, so
    // the guess costs nothing and teaches nothing.
    log::warn("unattended request carried its password through the server; refused",
              {{"requester", requester}});
    refuse("wrong_password");
    return;
  }
  const std::string hash = deps_.unattendedPasswordHash ? deps_.unattendedPasswordHash() : "";
  if (hash.empty()) {
    refuse("wrong_password");
    return;
  }
  if (guard_.check(requester, now())) {
    log::warn("unattended request refused: too many failures", {{"requester", requester}});
    refuse(kTooManyAttempts);
    return;
  }
  // The session is built locked: nothing of this machine is shown or obeyed until the password,
  // sent on the session's encrypted control channel, is right.
  beginSession(
      session::Role::kAgent, req->fromDeviceId, [](const Status&) {}, StartOptions{.locked = true});
}

void SessionController::onConnectResponse(const proto::Envelope& env) {
  auto resp = proto::decodeConnectResponse(env.payload);
  if (!resp) return;
  // Only the device asked may grant or refuse; anyone else could steer the UI into a session.
  if (const Sender from = senderOf(env.payload); from != Sender::kAwaitedPeer && from != Sender::kUnstamped) {
    log::debug("connect-response from a device not asked", {{"from", resp->fromDeviceId}});
    return;
  }
  const nlohmann::json answer{
      {"fromDeviceID", resp->fromDeviceId}, {"accepted", resp->accepted}, {"reason", resp->reason}};
  if (!resp->accepted) {
    clearAwaited();
    emit("connect:response", answer);
    return;
  }
  if (pendingPassword_) {
    // Unattended: the agent's session is locked until it has our password, which goes on the
    // session's control channel. The UI hears "accepted" only once the agent confirms it.
    StartOptions options{.unlockPassword = std::move(*pendingPassword_)};
    const std::string peer = resp->fromDeviceId.empty() ? awaitedTarget_ : resp->fromDeviceId;
    beginSession(
        session::Role::kOperator, peer,
        [this, peer](const Status& st) {
          if (st) return;
          emit("connect:response", {{"fromDeviceID", peer}, {"accepted", false}, {"reason", st.errorText()}});
        },
        std::move(options));
    return;
  }
  // The UI starts the session next; until then the peer's signals are held for it.
  awaitedUntil_ = now() + kRequestLife;
  emit("connect:response", answer);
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
    handleVideoSignal(kind, sig->data, sender, from);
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

void SessionController::handleVideoSignal(proto::SignalKind kind, const std::string& data, Sender sender,
                                          const std::string& from) {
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
  // The page answers only its session's peer, so it is told who sent each signal.
  nlohmann::json payload{{"fromDeviceID", from}, {"data", data}};
  heldVideo_.push({event, payload});
  emit(event, payload);
}

void SessionController::onDisconnect(const proto::Envelope& env) {
  const Sender from = senderOf(env.payload);
  if (from == Sender::kStranger) {
    log::debug("disconnect from a device outside the session");
    return;
  }
  // The awaited peer gives up on a session not built yet; the active one, if any, is someone else's.
  if (from == Sender::kAwaitedPeer) clearAwaited();
  if (from != Sender::kAwaitedPeer && active_) {
    const bool lockedAgent = active_->locked && active_->role == session::Role::kAgent;
    closeActive(Farewell::kQuiet);
    // A locked session was never shown: the one it parked goes on, and the UI hears nothing.
    if (lockedAgent) {
      restoreParked();
      return;
    }
  }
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
