// The session controller: asking for and answering session requests, the one active session, the
// routing of WebRTC signals to it (or holding them back), and ending sessions.
#include <ctime>

#include "app/app/app.h"
#include "app/internal/auth/unattended_password.h"
#include "app/internal/rest/server_api.h"
#include "common/log.h"
#include "proto/device_id.h"

namespace velmor {

namespace {
// The caps on held signals: past them the oldest signal is dropped first.
constexpr size_t kMaxPendingSignals = 256;
constexpr size_t kMaxPendingVideoSignals = 512;
constexpr const char* kNotConnected = "not connected to server";
}  // namespace

std::shared_ptr<session::Session> App::currentSession() {
  // Returns a shared copy under mu_, so the session stays alive for the caller even if it is
  // replaced in the meantime.
  std::lock_guard lock(mu_);
  return activeSession_;
}

std::shared_ptr<session::Session> App::takeSession() {
  // Clears the slot and returns the old session in one step under mu_, so two closers never both
  // get the same session.
  std::lock_guard lock(mu_);
  return std::exchange(activeSession_, nullptr);
}

// --- asking and answering -------------------------------------------------------------------

Status App::connect(const std::string& target, const std::string& mode, const std::string& password) {
  auto client = wsClient();
  if (!client) return Error{kNotConnected};
  {
    std::lock_guard lock(mu_);
    // The target is normalised so senderOf can compare it with normalised stamps.
    awaitedPeer_ = proto::normalizeDeviceId(target);
  }
  // Signals of an earlier attempt go now, before the request leaves: the agent's offer may arrive
  // before the operator's session is being built, and it must survive until then.
  {
    std::lock_guard lock(pendingSignalsMu_);
    pendingSignals_.clear();
  }
  {
    std::lock_guard lock(pendingVideoMu_);
    pendingVideoSignals_.clear();
  }
  // The request leaves only after the peer is recorded, so its response is recognised as the
  // awaited peer's however quickly it comes.
  return client->send("connect-request", proto::toJson(proto::ConnectRequestPayload{
                                             .targetDeviceId = target, .mode = mode, .password = password}));
}

void App::onConnectRequest(const proto::Envelope& env) {
  auto req = proto::decodeConnectRequest(env.payload);
  if (!req) return;
  // Any mode other than password is left to the user through incoming:request; password mode is
  // decided here without asking.
  if (req->mode != "password") {
    emit("incoming:request", {{"fromDeviceID", req->fromDeviceId}, {"mode", req->mode}});
    return;
  }
  auto client = wsClient();
  auto config = cfg();
  const std::string hash = config ? config->getUnattendedPasswordHash() : "";
  // The request is accepted only when a hash is set, the request carries a password and Argon2id
  // verification passes. Every other case is answered wrong_password.
  if (!hash.empty() && !req->password.empty() && auth::verifyArgon2id(req->password, hash)) {
    // The acceptance is sent before the session starts; if the send fails, no session is started.
    auto sent = client->send("connect-response", proto::toJson(proto::ConnectResponsePayload{
                                                     .targetDeviceId = req->fromDeviceId, .accepted = true}));
    if (!sent) {
      log::error("send connect-response (password ok)", {{"err", sent.errorText()}});
      return;
    }
    if (auto st = startAgentSession(req->fromDeviceId); !st) {
      log::error("start agent session (password)", {{"err", st.errorText()}});
      return;
    }
    // Nobody accepted this session on screen: tell the UI so it shows the session and its video starts.
    emit("session:started", {{"peerDeviceID", req->fromDeviceId}, {"role", "agent"}});
    return;
  }
  (void)client->send(
      "connect-response",
      proto::toJson(proto::ConnectResponsePayload{
          .targetDeviceId = req->fromDeviceId, .accepted = false, .reason = "wrong_password"}));
}

Status App::acceptConnection(const std::string& requester) {
  auto client = wsClient();
  if (!client) return Error{kNotConnected};
  // The same order as password mode: the response first, then the agent session, and a failed send
  // leaves no session.
  if (auto st = client->send("connect-response", proto::toJson(proto::ConnectResponsePayload{
                                                     .targetDeviceId = requester, .accepted = true}));
      !st) {
    return st;
  }
  return startAgentSession(requester);
}

Status App::rejectConnection(const std::string& requester) {
  auto client = wsClient();
  if (!client) return Error{kNotConnected};
  return client->send("connect-response",
                      proto::toJson(proto::ConnectResponsePayload{
                          .targetDeviceId = requester, .accepted = false, .reason = "rejected"}));
}

void App::onConnectResponse(const proto::Envelope& env) {
  auto resp = proto::decodeConnectResponse(env.payload);
  if (!resp) return;
  // Only the device asked may grant or refuse; anyone else could steer the UI into a session.
  if (const Sender from = senderOf(env); from != Sender::kAwaitedPeer && from != Sender::kUnstamped) {
    log::debug("connect-response from a device not asked", {{"from", resp->fromDeviceId}});
    return;
  }
  emit("connect:response",
       {{"fromDeviceID", resp->fromDeviceId}, {"accepted", resp->accepted}, {"reason", resp->reason}});
}

// --- starting sessions ------------------------------------------------------------------------

Status App::startAgentSession(const std::string& peer) {
  // Any current session is closed, not quietly, before the new one is built, so only one session
  // is active at a time.
  if (auto old = takeSession()) closeSession(old, false);
  // With backend video a streamer is made for each session; if the session cannot start, the
  // streamer is stopped so nothing is left running.
  auto streamer = useBackendVideo() ? makeVideoStreamer(peer) : nullptr;
  auto s = newSession(session::Role::kAgent, peer, streamer);
  if (!s) {
    if (streamer) streamer->stop();
    return s.error();
  }
  // The streamer is attached and the session published under mu_ before its start is recorded in
  // history.
  attachVideoStreamer(streamer, s->get());
  {
    std::lock_guard lock(mu_);
    activeSession_ = *s;
  }
  recordSessionStart(*s);
  return {};
}

Status App::startOperatorSession(const std::string& peer) {
  if (auto old = takeSession()) closeSession(old, false);
  auto s = newSession(session::Role::kOperator, peer);
  if (!s) return s.error();
  {
    std::lock_guard lock(mu_);
    activeSession_ = *s;
  }
  recordSessionStart(*s);
  // Held signals are swapped out under the lock and replayed in arrival order once the session is
  // active. A signal that fails is logged and the rest still go.
  std::deque<PendingSignal> held;
  {
    std::lock_guard lock(pendingSignalsMu_);
    held.swap(pendingSignals_);
  }
  for (const auto& sig : held) {
    if (auto st = (*s)->handleSignal(sig.kind, sig.data); !st) {
      log::warn("handle buffered signal", {{"kind", sig.kind}, {"err", st.errorText()}});
    }
  }
  return {};
}

Result<std::shared_ptr<session::Session>> App::newSession(
    session::Role role, const std::string& peer,
    const std::shared_ptr<videostream::VideoStreamer>& streamer) {
  auto id = identity();
  session::Config c;
  c.role = role;
  c.peerDeviceId = peer;
  // Without an identity the session gets an empty device ID.
  c.deviceId = id ? id->deviceId : "";
  c.sendSignal = [this](std::string_view kind, const std::string& target, const std::string& data) {
    return sendWebRTCSignal(kind, target, data);
  };
  c.iceServers = getICEConfig();
  c.peerOptions.publicStunUrls = network_.stunUrls;
  c.peerOptions.addLoopbackCandidates = network_.iceLoopback;
  // Events of a session that is no longer the active one must not clear its successor.
  auto self = std::make_shared<std::weak_ptr<session::Session>>();
  // The session reaches itself through a shared weak pointer, filled once start succeeds, so its
  // own callback holds no strong reference to it.
  c.onEvent = [this, self](const std::string& name, const nlohmann::json& payload) {
    if (name == "session:ended") {
      auto ended = self->lock();
      bool wasActive = false;
      {
        std::lock_guard lock(mu_);
        // Only the session still in activeSession_ is cleared, and its streamer and history row
        // are ended here. A session already taken out by takeSession has been ended by
        // closeSession.
        if (ended && activeSession_ == ended) {
          activeSession_.reset();
          wasActive = true;
        }
      }
      if (ended && wasActive) {
        stopVideoStreamer(ended.get());
        recordSessionEnd(ended.get());
      }
      if (!wasActive && ended) return;  // a replaced session's end is not news to the UI
    }
    onSessionEvent(name, payload);
  };
  c.onChatMessage = [this](const std::string& text) { onChatReceived(text); };
  c.onFrame = [this](std::string base64) { emit("agent:frame", nlohmann::json(std::move(base64))); };
  if (streamer) {
    // The native streamer takes raw frames; no JPEG is made and the page streams nothing. Its
    // offer waits until the operator's session exists, which the control channel opening shows.
    c.encodeJpeg = false;
    c.onRawFrame = [streamer](const codec::Image& img) {
      streamer->pushFrame({img.pixels.get(), img.width, img.height, img.stride});
    };
    // If the native streamer fails to start, the session falls back to the page's canvas video.
    c.onControlOpen = [this, streamer, self] {
      auto st = streamer->start();
      if (st) return;
      log::warn("video streamer start", {{"err", st.errorText()}});
      if (auto s = self->lock()) fallBackToCanvasVideo(s);
    };
  }
  // Elevation is captured by value; without it the session counts as not elevated and requests for
  // elevation fail.
  c.isElevated = [elevation = platform_.elevation] { return elevation && elevation->isRunningElevated(); };
  c.onRequestElevation = [elevation = platform_.elevation]() -> Status {
    if (!elevation) return Error{"elevation not available"};
    return elevation->relaunchElevated();
  };
  c.devices = platform_.devices;
  auto s = session::Session::start(scope(), std::move(c));
  // self is filled only after start returns, so a session:ended raised during Session::start finds
  // an empty weak pointer; it reaches the UI without clearing activeSession_.
  if (s) *self = *s;
  return s;
}

void App::onSessionEvent(const std::string& name, const nlohmann::json& payload) {
  // Keeps the remote's sysinfo and OS from agent:sysinfo (a missing field becomes empty) and
  // clears them on session:ended; every event is then passed to the UI unchanged.
  if (name == "agent:sysinfo" && payload.is_object()) {
    std::unique_lock lock(remoteSysinfoMu_);
    remoteSysinfo_ = payload.value("sysinfo", "");
    remoteOS_ = payload.value("os", "");
  } else if (name == "session:ended") {
    std::unique_lock lock(remoteSysinfoMu_);
    remoteSysinfo_.clear();
    remoteOS_.clear();
  }
  emit(name, payload);
}

// --- signals ----------------------------------------------------------------------------------

// Our server stamps every relayed payload with the authenticated sender. Without that check any
// device that knows this one's ID could end its session or answer its offers, and so take its
// screen and input.
App::Sender App::senderOf(const proto::Envelope& env) {
  std::string from;
  if (env.payload.is_object()) {
    auto it = env.payload.find("from_device_id");
    // The stamp is normalised like awaitedPeer_, so the comparisons below match IDs written in
    // different forms.
    if (it != env.payload.end() && it->is_string()) from = proto::normalizeDeviceId(it->get<std::string>());
  }
  if (from.empty()) return Sender::kUnstamped;
  std::lock_guard lock(mu_);
  // The active session's peer is checked before the awaited peer, so a device that is both counts
  // as the session peer.
  if (activeSession_ && proto::normalizeDeviceId(activeSession_->peerDeviceId()) == from)
    return Sender::kSessionPeer;
  if (!awaitedPeer_.empty() && awaitedPeer_ == from) return Sender::kAwaitedPeer;
  return Sender::kStranger;
}

void App::onWebRTCSignal(const std::string& kind, const proto::Envelope& env) {
  auto sig = proto::decodeWebRTCSignal(env.payload);
  if (!sig) return;
  const Sender from = senderOf(env);
  // Signals from strangers are dropped, and video-track signals take their own path.
  if (from == Sender::kStranger) {
    log::debug("webrtc signal from a device outside the session", {{"kind", kind}});
    return;
  }
  if (sig->track == "video") {
    handleVideoSignal(kind, sig->data, from);
  } else {
    handleWebRTCSignal(kind, sig->data, from);
  }
}

void App::handleWebRTCSignal(const std::string& kind, const std::string& data, Sender from) {
  // The awaited peer's signals wait for its session even while another one is still active.
  if (auto s = from == Sender::kAwaitedPeer ? nullptr : currentSession()) {
    if (auto st = s->handleSignal(kind, data); !st) {
      log::warn("handle webrtc signal", {{"kind", kind}, {"err", st.errorText()}});
    }
    return;
  }
  {
    std::lock_guard lock(pendingSignalsMu_);
    pendingSignals_.push_back({kind, data});
    // A device that never starts an operator session would otherwise keep every stray signal.
    while (pendingSignals_.size() > kMaxPendingSignals) pendingSignals_.pop_front();
  }
  log::debug("buffered webrtc signal (no active session)", {{"kind", kind}});
}

Status App::sendWebRTCSignal(std::string_view kind, const std::string& target, const std::string& data) {
  auto client = wsClient();
  if (!client) return Error{"ws not connected"};
  // Only the three WebRTC kinds may be sent; any other kind is refused before it reaches the
  // client.
  if (kind != "webrtc-offer" && kind != "webrtc-answer" && kind != "webrtc-ice") {
    return Error{"unknown signal kind: " + std::string(kind)};
  }
  return client->send(kind,
                      proto::toJson(proto::WebRTCSignalPayload{.targetDeviceId = target, .data = data}));
}

Status App::sendWebRTCVideoSignal(const std::string& kind, const std::string& target,
                                  const std::string& data) {
  auto client = wsClient();
  if (!client) return Error{"ws not connected"};
  // Maps the streamer's short kinds to wire kinds and marks the payload's track as video, so the
  // receiving side routes it through handleVideoSignal.
  std::string mapped;
  if (kind == "offer")
    mapped = "webrtc-offer";
  else if (kind == "answer")
    mapped = "webrtc-answer";
  else if (kind == "ice")
    mapped = "webrtc-ice";
  else
    return Error{"unknown video signal kind: " + kind};
  return client->send(mapped, proto::toJson(proto::WebRTCSignalPayload{
                                  .targetDeviceId = target, .data = data, .track = "video"}));
}

void App::handleVideoSignal(const std::string& kind, const std::string& data, Sender from) {
  std::string event;
  // Unknown kinds are dropped.
  if (kind == "webrtc-offer")
    event = "webrtc:video:offer";
  else if (kind == "webrtc-answer")
    event = "webrtc:video:answer";
  else if (kind == "webrtc-ice")
    event = "webrtc:video:ice";
  else
    return;
  // Except from the awaited peer, a signal the native streamer takes ends here. Otherwise it is
  // kept, up to 512, and also emitted to the page.
  if (from != Sender::kAwaitedPeer && routeVideoSignalToStreamer(event, data)) return;
  {
    std::lock_guard lock(pendingVideoMu_);
    pendingVideoSignals_.push_back({event, data});
    while (pendingVideoSignals_.size() > kMaxPendingVideoSignals) pendingVideoSignals_.pop_front();
  }
  emit(event, data);
}

void App::flushVideoSignals() {
  // Re-emits every held video signal, oldest first, and leaves the buffer empty.
  std::deque<PendingSignal> log;
  {
    std::lock_guard lock(pendingVideoMu_);
    log.swap(pendingVideoSignals_);
  }
  for (const auto& e : log) emit(e.kind, e.data);
}

// --- ending -----------------------------------------------------------------------------------

void App::endSession() {
  // The session is taken first, so a concurrent end finds nothing. The peer is told with a
  // disconnect, whose send failure is ignored, before the local close.
  auto s = takeSession();
  if (!s) return;
  if (auto client = wsClient()) {
    (void)client->send("disconnect", proto::toJson(proto::DisconnectPayload{s->peerDeviceId()}));
  }
  closeSession(s, false);
}

void App::onDisconnect(const proto::Envelope& env) {
  const Sender from = senderOf(env);
  if (from == Sender::kStranger) {
    log::debug("disconnect from a device outside the session");
    return;
  }
  // The awaited peer gives up on a session not built yet; the active one, if any, is someone else's.
  if (from != Sender::kAwaitedPeer) {
    // A disconnect from the session peer, or an unstamped one, closes the session quietly.
    if (auto s = takeSession()) closeSession(s, true);
  }
  // session:ended is emitted for every sender but a stranger, even when there was no session to
  // close.
  emit("session:ended");
}

void App::closeSession(const std::shared_ptr<session::Session>& s, bool quiet) {
  // The streamer stops before the session closes, and the history row is closed last.
  stopVideoStreamer(s.get());
  if (quiet) {
    s->closeQuiet();
  } else {
    s->close();
  }
  recordSessionEnd(s.get());
}

void App::recordSessionStart(const std::shared_ptr<session::Session>& s) {
  auto database = this->database();
  if (!database) return;
  // The direction is outgoing for the operator and incoming for the agent. The row is kept by
  // session pointer so recordSessionEnd can close it.
  auto row = database->recordSessionStart(
      s->peerDeviceId(), s->role() == session::Role::kOperator ? "outgoing" : "incoming", std::time(nullptr));
  if (!row) return;
  std::lock_guard lock(historyMu_);
  historyRows_[s.get()] = *row;
}

void App::recordSessionEnd(const session::Session* s) {
  int64_t row;
  {
    // Finding and erasing the row under historyMu_ means each session's end is written once, even
    // when both the session:ended callback and closeSession reach it.
    std::lock_guard lock(historyMu_);
    auto it = historyRows_.find(s);
    if (it == historyRows_.end()) return;
    row = it->second;
    historyRows_.erase(it);
  }
  if (auto database = this->database()) (void)database->recordSessionEnd(row, std::time(nullptr));
}

// --- unattended password -----------------------------------------------------------------------

Status App::setUnattendedPassword(const std::string& password) {
  // Only an empty password is refused here, and only its Argon2id hash is stored.
  if (password.empty()) return Error{"password cannot be empty"};
  auto config = cfg();
  if (!config) return Error{"config not loaded"};
  auto hash = auth::hashArgon2id(password);
  if (!hash) return hash.error();
  return config->setUnattendedPassword(*hash);
}

Status App::clearUnattendedPassword() {
  auto config = cfg();
  if (!config) return Error{"config not loaded"};
  // An empty hash means there is no unattended password.
  return config->setUnattendedPassword("");
}

}  // namespace velmor
