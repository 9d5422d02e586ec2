// Building, replacing and closing the one active session, on the executor. A session is built in
// two steps: its ICE servers are fetched off the executor, then the session starts on it. Anything
// that arrives in between finds the session "starting" and waits (signals are held back).
#include <atomic>
#include <ctime>

#include "app/internal/controller/session_controller.h"
#include "app/internal/session/control_message.h"
#include "common/log.h"
#include "common/random.h"
#include "proto/device_id.h"

namespace velmor::controller {

// Reports of one session, handed to the controller with the session's generation so that a
// replaced session's late events change nothing.
class SessionController::Observer final : public session::SessionObserver {
 public:
  Observer(SessionController* owner, uint64_t generation, std::string peer,
           std::shared_ptr<VideoStream> streamer)
      : owner_(owner), generation_(generation), peer_(std::move(peer)), streamer_(std::move(streamer)) {}

  void peerEnded() override {
    owner_->exec_.post([o = owner_, g = generation_] { o->onPeerEnded(g); });
  }
  void peerLost() override {
    owner_->exec_.post([o = owner_, g = generation_] { o->onPeerLost(g); });
  }
  void unlocked() override {
    owner_->exec_.post([o = owner_, g = generation_] { o->onUnlocked(g); });
  }
  void unlockRefused(const std::string& reason) override {
    owner_->exec_.post([o = owner_, g = generation_, reason] { o->onUnlockRefused(g, reason); });
  }
  void controlOpened() override {
    owner_->exec_.post([o = owner_, g = generation_] { o->onControlOpened(g); });
  }
  void jpegFrame(std::string base64) override {
    owner_->emit("agent:frame", nlohmann::json(std::move(base64)));
  }
  void rawFrame(const Image& frame) override {
    if (streamer_) streamer_->pushFrame(frame);
  }
  void monitors(const session::MonitorsReport& r) override {
    owner_->emit(
        "monitors:update",
        session::toJson(session::ControlMessage{
            .type = "monitors", .count = r.count, .current = r.current, .isElevated = r.isElevated}));
    owner_->emit("agent:elevation", {{"isElevated", r.isElevated}});
  }
  void systemReport(const std::string& report, const std::string& os) override {
    owner_->exec_.post([o = owner_, g = generation_, report, os] { o->onSystemReport(g, report, os); });
  }
  void commandRequested(const std::string& execId, const std::string& shell, const std::string& command,
                        bool refused) override {
    owner_->emit("session:command",
                 {{"execID", execId}, {"shell", shell}, {"command", command}, {"refused", refused}});
  }
  void commandResult(const std::string& execId, const std::string& result,
                     const std::string& error) override {
    owner_->emit("agent:exec-result", {{"execID", execId}, {"result", result}, {"error", error}});
  }
  void elevationFailed(const std::string& error) override {
    owner_->emit("agent:elevation-failed", {{"error", error}});
  }
  // Only the text and the sender's clock come from the peer. Who sent it and to whom is what the
  // session knows, and the row's id is ours: a peer can neither pose as someone else, nor write
  // into another conversation, nor overwrite a stored message.
  void chatReceived(const std::string& text) override {
    auto received = chat::decodeMessage(text);
    if (!received) return;
    chat::Message m{uuid4(), owner_->deps_.deviceId, peer_, std::move(received->text), received->ts};
    if (owner_->deps_.chat) (void)owner_->deps_.chat->save(m);
    owner_->emit("chat:message", chat::toJson(m));
  }

 private:
  SessionController* owner_;  // outlives every session: shutdown() closes them first
  uint64_t generation_;
  std::string peer_;
  std::shared_ptr<VideoStream> streamer_;
};

void SessionController::beginSession(session::Role role, const std::string& peer,
                                     std::function<void(const Status&)> done, StartOptions options) {
  const std::string normalized = proto::normalizeDeviceId(peer);
  // Whoever this session is with, the device asked earlier is no longer waited for.
  clearAwaited();
  // An accept and the password path for the same device, or a second start of the same operator
  // session, join the session already there instead of building a second one.
  if (active_ && active_->role == role && active_->normalizedPeer == normalized) {
    // The person here accepted the device whose password is still on its way: their word will do.
    if (!options.locked && active_->locked && role == session::Role::kAgent) {
      if (active_->phase == ActiveSession::Phase::kRunning) {
        active_->session->unlockByConsent();
        onUnlocked(active_->generation);
      } else {
        active_->locked = false;
      }
    }
    if (active_->phase == ActiveSession::Phase::kRunning) {
      done(Status::success());
    } else {
      active_->waiters.push_back(std::move(done));
    }
    return;
  }
  if (options.locked && active_ && !active_->locked && active_->phase == ActiveSession::Phase::kRunning) {
    // A password not yet checked must not end the session that runs: it waits aside until then.
    closeParked(Farewell::kTellPeer);
    parked_ = std::move(active_);
    active_.reset();
  } else {
    if (active_) closeActive(Farewell::kTellPeer);
    if (!options.locked) closeParked(Farewell::kTellPeer);
  }

  ActiveSession& a = active_.emplace();
  a.generation = nextGeneration_++;
  a.role = role;
  a.peer = peer;
  a.normalizedPeer = normalized;
  a.locked = options.locked || options.unlockPassword.has_value();
  a.unlockPassword = std::move(options.unlockPassword);
  a.waiters.push_back(std::move(done));

  const bool spawned = tasks_.spawn([this, generation = a.generation](std::stop_token st) {
    auto ice = deps_.fetchIceServers ? deps_.fetchIceServers(st) : std::vector<ICEServerConfig>{};
    exec_.post(
        [this, generation, ice = std::move(ice)]() mutable { finishStart(generation, std::move(ice)); });
  });
  if (!spawned) {
    active_->settle(Error{"session controller stopped"});
    active_.reset();
    restoreParked();
  }
}

void SessionController::finishStart(uint64_t generation, std::vector<ICEServerConfig> ice) {
  if (!active_ || active_->generation != generation) return;  // replaced or ended meanwhile
  ActiveSession& a = *active_;
  a.iceServers = std::move(ice);

  const bool agent = a.role == session::Role::kAgent;
  if (agent && deps_.makeVideoStream) {
    a.streamer = deps_.makeVideoStream(
        a.peer, a.iceServers, [this, peer = a.peer](const std::string& kind, const std::string& data) {
          return sendVideoSignal(kind, peer, data);
        });
  }
  session::Config c;
  c.role = a.role;
  c.peerDeviceId = a.peer;
  c.iceServers = a.iceServers;
  c.peerOptions = deps_.peerOptions;
  c.sendSignal = [this](std::string_view kind, const std::string& target, const std::string& data) -> Status {
    const auto k = proto::parseKind(kind);
    if (!k || !proto::isWebRTCSignal(*k)) return Error{"unknown signal kind: " + std::string(kind)};
    return send(*k, proto::toJson(proto::WebRTCSignalPayload{.targetDeviceId = target, .data = data}));
  };
  // The native streamer takes raw frames; no JPEG is made until it gives up.
  c.encodeJpeg = !a.streamer;
  if (agent && a.locked) {
    c.locked = true;
    c.checkPassword = [this, requester = a.normalizedPeer](const std::string& password) {
      return checkUnattendedPassword(requester, password);
    };
  }
  if (!agent) c.unlockPassword = a.unlockPassword;
  // Files: the operator lists and pulls the agent's home folder, never the other way round.
  auto files = std::make_shared<std::atomic<filetransfer::Manager*>>(nullptr);
  c.files = deps_.fileOptions;
  if (agent && deps_.homeDir) {
    if (auto home = deps_.homeDir()) c.files.sharedRoot = *home;
  }
  c.fileEvents = [this, agent, files](const std::string& name, const nlohmann::json& payload) {
    if (agent && payload.is_object() && payload.value("kind", "") == "incoming") {
      if (auto* m = files->load()) acceptUpload(*m, payload);
      return;
    }
    emit(name, payload);
    // Only the agent receives files without being asked, and it says so once the file is whole and
    // under its real name: before that, "saved" could name a file that never arrives intact.
    if (agent && payload.is_object() && payload.value("kind", "") == "done" && payload.contains("path"))
      emit("file:received", payload["path"]);
  };
  auto started = session::Session::start(
      std::move(c), deps_.sessionServices ? deps_.sessionServices() : session::Services{},
      std::make_shared<Observer>(this, generation, a.normalizedPeer, a.streamer));
  if (!started) {
    if (a.streamer) a.streamer->stop();
    log::error(agent ? "start agent session" : "start operator session", {{"err", started.errorText()}});
    if (agent) tellStartFailed(a.peer, started.error());
    a.settle(started.error());
    active_.reset();
    restoreParked();
    return;
  }
  a.session = std::shared_ptr<session::Session>(std::move(started).value());
  files->store(&a.session->files());  // nothing reaches the manager before the peer negotiates
  a.phase = ActiveSession::Phase::kRunning;
  // A locked session becomes the UI's session, and history, only once the password is right.
  if (!a.locked) {
    closeParked(Farewell::kTellPeer);
    setRunning(a.session);
    recordStart(a);
  }
  replayHeld(a);
  if (agent) {
    if (auto st = answerAccepted(a); !st) {
      log::error("start agent session", {{"err", st.errorText()}});
      a.settle(st);
      closeActive(Farewell::kQuiet);
      restoreParked();
      return;
    }
  }
  if (a.locked) exec_.postAfter(kUnlockTimeout, [this, generation] { onUnlockTimeout(generation); });
  a.settle(Status::success());
}

// The agent says "accepted" only now that its session runs, and its offer follows: an operator is
// never shown a session that has nothing behind it.
Status SessionController::answerAccepted(ActiveSession& a) {
  if (auto st = send(proto::SignalKind::kConnectResponse, proto::toJson(proto::ConnectResponsePayload{
                                                              .targetDeviceId = a.peer, .accepted = true}));
      !st) {
    return wrap("send connect-response", st.error());
  }
  if (auto st = a.session->negotiate(); !st) {
    tellStartFailed(a.peer, st.error());
    return st;
  }
  return Status::success();
}

// The operator waits for an answer or an offer; a disconnect with the cause ends its wait and
// shows why, where silence would leave it on a session with no picture.
void SessionController::tellStartFailed(const std::string& peer, const Error& cause) {
  if (auto st = send(proto::SignalKind::kDisconnect,
                     proto::toJson(proto::DisconnectPayload{.targetDeviceId = peer, .reason = cause.text}));
      !st) {
    log::warn("send disconnect (session did not start)", {{"err", st.errorText()}});
  }
}

// Signals of this peer that arrived before its session existed, in arrival order. Signals of
// anybody else stay out: they were for an attempt this session is not.
void SessionController::replayHeld(ActiveSession& a) {
  std::vector<HeldSignal> rest;
  for (auto& sig : held_.take()) {
    if (!sig.from.empty() && sig.from != a.normalizedPeer) {
      rest.push_back(std::move(sig));
      continue;
    }
    if (auto st = a.session->handleSignal(sig.kind, sig.data); !st) {
      log::warn("handle buffered signal",
                {{"kind", std::string(proto::kindName(sig.kind))}, {"err", st.errorText()}});
    }
  }
  for (auto& sig : rest) held_.push(std::move(sig));
}

namespace {

void finish(ActiveSession a, bool tellPeer) {
  if (a.streamer) a.streamer->stop();
  if (a.session) {
    if (tellPeer) {
      a.session->close();
    } else {
      a.session->closeQuiet();
    }
  }
  a.settle(Error{"session ended before it started"});
}

}  // namespace

void SessionController::closeActive(Farewell farewell) {
  if (!active_) return;
  ActiveSession a = std::move(*active_);
  active_.reset();
  if (running() == a.session) setRunning(nullptr);
  recordEnd(a);
  finish(std::move(a), farewell == Farewell::kTellPeer);
}

void SessionController::closeParked(Farewell farewell) {
  if (!parked_) return;
  ActiveSession p = std::move(*parked_);
  parked_.reset();
  if (running() == p.session) setRunning(nullptr);
  recordEnd(p);
  finish(std::move(p), farewell == Farewell::kTellPeer);
}

void SessionController::restoreParked() {
  if (active_ || !parked_) return;
  active_ = std::move(parked_);
  parked_.reset();
  setRunning(active_->session);
}

void SessionController::onPeerEnded(uint64_t generation) {
  endedByPeer(generation, nullptr);
}

void SessionController::onPeerLost(uint64_t generation) {
  endedByPeer(generation, kPeerLost);
}

// A replaced session's end is not news to the UI, and must not clear its successor.
void SessionController::endedByPeer(uint64_t generation, const char* reason) {
  const nlohmann::json why = reason ? nlohmann::json{{"reason", reason}} : nlohmann::json(nullptr);
  if (parked_ && parked_->generation == generation) {
    if (reason) log::warn("session peer lost", {{"peer", parked_->peer}});
    closeParked(Farewell::kQuiet);
    emit("session:ended", why);
    return;
  }
  if (!active_ || active_->generation != generation) return;
  if (reason) log::warn("session peer lost", {{"peer", active_->peer}});
  const bool lockedAgent = active_->locked && active_->role == session::Role::kAgent;
  closeActive(Farewell::kQuiet);
  // The UI never saw a locked session: the one it parked goes on.
  if (lockedAgent) {
    restoreParked();
    return;
  }
  emit("session:ended", why);
}

void SessionController::onUnlocked(uint64_t generation) {
  if (!active_ || active_->generation != generation || !active_->locked) return;
  ActiveSession& a = *active_;
  a.locked = false;
  closeParked(Farewell::kTellPeer);
  setRunning(a.session);
  recordStart(a);
  if (a.role == session::Role::kAgent) {
    // Nobody accepted this session on screen: tell the UI so it shows the session and its video starts.
    emit("session:started", {{"peerDeviceID", a.peer}, {"role", "agent"}});
  } else {
    emit("connect:response", {{"fromDeviceID", a.peer}, {"accepted", true}, {"reason", ""}});
  }
}

void SessionController::onUnlockRefused(uint64_t generation, const std::string& reason) {
  if (!active_ || active_->generation != generation || !active_->locked) return;
  const std::string peer = active_->peer;
  if (active_->role == session::Role::kAgent) {
    closeActive(Farewell::kTellPeer);
    restoreParked();
    return;
  }
  closeActive(Farewell::kQuiet);
  emit("connect:response", {{"fromDeviceID", peer}, {"accepted", false}, {"reason", reason}});
}

void SessionController::onUnlockTimeout(uint64_t generation) {
  if (!active_ || active_->generation != generation || !active_->locked) return;
  log::warn("locked session closed: the password did not come in time", {{"peer", active_->peer}});
  onUnlockRefused(generation, kNoPasswordAnswer);
}

void SessionController::onControlOpened(uint64_t generation) {
  if (!active_ || active_->generation != generation || !active_->streamer) return;
  // The streamer's start waits for the WebRTC stack: not on the executor.
  tasks_.spawn([this, generation, streamer = active_->streamer](std::stop_token) {
    auto st = streamer->start();
    if (st) return;
    log::warn("video streamer start", {{"err", st.errorText()}});
    exec_.post([this, generation] { fallBackToCanvas(generation); });
  });
}

// The streamer could not start in this session (no encoder that opens, a pipeline that would not
// build): the capture loop makes JPEG frames again and the agent's page is told to stream them.
void SessionController::fallBackToCanvas(uint64_t generation) {
  if (!active_ || active_->generation != generation) return;
  if (active_->streamer) active_->streamer->stop();
  active_->streamer.reset();
  active_->canvasFallback = true;
  if (active_->session) active_->session->encodeJpegFrames();
  log::warn("video falls back to the page's canvas streamer", {{"peer", active_->peer}});
  emit("video:mode", "canvas");
}

void SessionController::onSystemReport(uint64_t generation, std::string report, std::string os) {
  if (!active_ || active_->generation != generation) return;
  active_->remoteSysinfo = report;
  active_->remoteOS = os;
  emit("agent:sysinfo", {{"sysinfo", std::move(report)}, {"os", std::move(os)}});
}

void SessionController::recordStart(ActiveSession& a) {
  if (!deps_.database) return;
  auto row = deps_.database->recordSessionStart(
      a.peer, a.role == session::Role::kOperator ? "outgoing" : "incoming", std::time(nullptr));
  if (row) a.historyRow = *row;
}

void SessionController::recordEnd(ActiveSession& a) {
  if (!deps_.database || !a.historyRow) return;
  (void)deps_.database->recordSessionEnd(*a.historyRow, std::time(nullptr));
}

}  // namespace velmor::controller
