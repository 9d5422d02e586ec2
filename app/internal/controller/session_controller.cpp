// The controller's public operations: each either waits for its turn on the executor or, for the
// running session's hot paths, goes to the session directly.
#include "app/internal/controller/session_controller.h"

#include <ctime>

#include "common/log.h"
#include "common/random.h"
#include "proto/device_id.h"

namespace velmor::controller {

namespace {
constexpr const char* kStopped = "session controller stopped";
}

// `guard_` is built from `deps_.guardPolicy` after `deps_` has been moved in. This works because
// `deps_` is declared before `guard_` in the class.
SessionController::SessionController(ControllerDeps deps)
    : deps_(std::move(deps)), guard_(deps_.guardPolicy) {}

SessionController::~SessionController() {
  shutdown();
}

// Blocks the calling thread until `fn` has run on the executor, then returns its status. Calling
// it from a task on the executor would leave that task waiting behind itself.
Status SessionController::runSync(std::function<Status()> fn) {
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  // The task owns the promise alone, so a task the stopped executor drops breaks it.
  exec_.post([fn = std::move(fn), done = std::move(done)] { done->set_value(fn()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Error{kStopped};  // the executor dropped the task
  }
}

// Works like runSync, except that `fn` receives a callback instead of returning a status. The
// caller is released when that callback is first called, which may be long after `fn` returns, for
// example once a session has started.
Status SessionController::runUntilSettled(std::function<void(std::function<void(const Status&)>)> fn) {
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  exec_.post([fn = std::move(fn), done = std::move(done)] {
    auto settled = std::make_shared<std::once_flag>();
    // call_once ignores every call of the callback after the first. If all copies of the callback
    // are dropped without being called, the promise breaks and the caller gets kStopped.
    fn([done, settled](const Status& st) { std::call_once(*settled, [&] { done->set_value(st); }); });
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Error{kStopped};
  }
}

// Hot paths on any thread read `running_`, hence the mutex. The returned copy keeps the session
// alive for the call even if the executor clears `running_` meanwhile.
std::shared_ptr<session::Session> SessionController::running() const {
  std::lock_guard lock(runningMu_);
  return running_;
}

void SessionController::setRunning(std::shared_ptr<session::Session> s) {
  std::lock_guard lock(runningMu_);
  running_ = std::move(s);
}

Status SessionController::send(proto::SignalKind kind, const nlohmann::ordered_json& payload) {
  // Without a signalling channel, every send fails with kNotConnected.
  if (!deps_.signals) return Error{kNotConnected};
  return deps_.signals->send(kind, payload);
}

void SessionController::emit(const std::string& name, const nlohmann::json& payload) const {
  if (deps_.emit) deps_.emit(name, payload);
}

std::chrono::steady_clock::time_point SessionController::now() const {
  return deps_.now ? deps_.now() : std::chrono::steady_clock::now();
}

// Returns at once. The envelope is moved into the task, so the signalling read loop never waits
// for the handling.
void SessionController::onSignal(proto::SignalKind kind, proto::Envelope env) {
  exec_.post([this, kind, env = std::move(env)] { handleSignal(kind, env); });
}

// --- asking and answering -------------------------------------------------------------------

Status SessionController::connect(const std::string& target, const std::string& mode,
                                  const std::string& password) {
  // Capturing by reference works here because runSync waits until the lambda has finished.
  return runSync([&]() -> Status {
    // A new request replaces any earlier awaited peer and its pending password.
    clearAwaited();
    awaitedPeer_ = proto::normalizeDeviceId(target);
    awaitedTarget_ = target;
    awaitedUntil_ = now() + kRequestLife;
    // Signals of an earlier attempt go now, before the request leaves: the agent's offer may
    // arrive before the operator's session is being built, and it must survive until then.
    held_.clear();
    heldVideo_.clear();
    // Only "password" mode keeps a password, and it stays on this device. The request sent below
    // never carries it.
    if (mode == "password") pendingPassword_ = password;
    return send(proto::SignalKind::kConnectRequest,
                proto::toJson(proto::ConnectRequestPayload{.targetDeviceId = target, .mode = mode}));
  });
}

Status SessionController::acceptConnection(const std::string& requester) {
  // The answer goes out once the session has started (or the cause, if it could not).
  return runUntilSettled([this, requester](std::function<void(const Status&)> done) {
    if (!takePendingRequest(requester)) {
      done(Error{"no pending request from " + requester});
      return;
    }
    beginSession(session::Role::kAgent, requester, std::move(done));
  });
}

Status SessionController::rejectConnection(const std::string& requester) {
  return runSync([&] {
    (void)takePendingRequest(requester);
    return send(proto::SignalKind::kConnectResponse,
                proto::toJson(proto::ConnectResponsePayload{
                    .targetDeviceId = requester, .accepted = false, .reason = "rejected"}));
  });
}

Status SessionController::startOperatorSession(const std::string& peer) {
  return runUntilSettled([this, peer](std::function<void(const Status&)> done) {
    beginSession(session::Role::kOperator, peer, std::move(done));
  });
}

void SessionController::endSession() {
  (void)runSync([this]() -> Status {
    if (!active_) return {};
    (void)send(proto::SignalKind::kDisconnect, proto::toJson(proto::DisconnectPayload{active_->peer}));
    closeActive(Farewell::kTellPeer);
    return {};
  });
}

void SessionController::closeSession() {
  (void)runSync([this]() -> Status {
    // Unlike endSession, nothing goes through the server, and closeActive is called even when no
    // session is active.
    closeActive(Farewell::kTellPeer);
    return {};
  });
}

// --- the running session ----------------------------------------------------------------------

Status SessionController::switchMonitor(int index) {
  // The hot paths read `running_` instead of queuing on the executor, so they may reach a session
  // that is being closed.
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->switchMonitor(index);
}

Status SessionController::sendInput(const std::string& json) {
  auto s = running();
  if (!s) return {};  // input racing the end of a session is not worth an error
  return s->sendInput(json);
}

Status SessionController::requestElevation() {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->requestElevation();
}

Status SessionController::sendRemoteCommand(const std::string& execId, const std::string& shell,
                                            const std::string& command) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  return s->sendExecCommand(execId, shell, command);
}

Status SessionController::sendChatMessage(const std::string& text) {
  auto s = running();
  if (!s) return Error{kNoActiveSession};
  // The message gets a fresh uuid4 and the current Unix time in seconds. It is stored (when a chat
  // store exists) and shown to the UI only after the session accepted it for sending.
  chat::Message m{uuid4(), s->peerDeviceId(), deps_.deviceId, text, static_cast<int64_t>(std::time(nullptr))};
  if (auto st = s->sendChat(chat::toJson(m).dump()); !st) return st;
  if (deps_.chat) (void)deps_.chat->save(m);
  emit("chat:message", chat::toJson(m));
  return {};
}

nlohmann::json SessionController::remoteSysinfo() {
  // Both fields stay empty strings when no session is active or the executor has stopped.
  nlohmann::json out{{"sysinfo", ""}, {"os", ""}};
  (void)runSync([&]() -> Status {
    if (active_) out = {{"sysinfo", active_->remoteSysinfo}, {"os", active_->remoteOS}};
    return {};
  });
  return out;
}

// --- the video path ---------------------------------------------------------------------------

Status SessionController::sendVideoSignal(const std::string& kind, const std::string& target,
                                          const std::string& data) {
  // Maps the page's kind names to signal kinds. Any other name fails before anything is sent.
  proto::SignalKind mapped;
  if (kind == "offer") {
    mapped = proto::SignalKind::kWebRTCOffer;
  } else if (kind == "answer") {
    mapped = proto::SignalKind::kWebRTCAnswer;
  } else if (kind == "ice") {
    mapped = proto::SignalKind::kWebRTCIce;
  } else {
    return Error{"unknown video signal kind: " + kind};
  }
  // Not queued on the executor: the page's video signals go straight to the signalling channel,
  // marked with the "video" track.
  return send(mapped, proto::toJson(proto::WebRTCSignalPayload{
                          .targetDeviceId = target, .data = data, .track = "video"}));
}

void SessionController::flushVideoSignals() {
  (void)runSync([this]() -> Status {
    // take() leaves nothing held, so a second flush emits nothing until new video signals arrive.
    for (const auto& s : heldVideo_.take()) emit(s.event, s.payload);
    return {};
  });
}

std::string SessionController::videoMode() {
  // Without a streamer factory the answer is always "canvas", with no trip to the executor.
  if (!deps_.makeVideoStream) return "canvas";
  bool fallback = false;
  (void)runSync([&]() -> Status {
    // With no active session, the answer is "backend" whenever a factory exists.
    fallback = active_ && active_->canvasFallback;
    return {};
  });
  return fallback ? "canvas" : "backend";
}

std::vector<ICEServerConfig> SessionController::iceServers(std::stop_token st) {
  std::optional<std::vector<ICEServerConfig>> known;
  (void)runSync([&]() -> Status {
    // Only a running session's list is reused. A session still starting does not count, so a fresh
    // list is fetched instead.
    if (active_ && active_->phase == ActiveSession::Phase::kRunning) known = active_->iceServers;
    return {};
  });
  if (known) return *known;
  // The fetch runs on the calling thread, outside the executor, because it may wait on the
  // network. With no fetcher, the list is empty.
  return deps_.fetchIceServers ? deps_.fetchIceServers(st) : std::vector<ICEServerConfig>{};
}

void SessionController::shutdown() {
  (void)runSync([this]() -> Status {
    if (active_) closeActive(Farewell::kTellPeer);
    closeParked(Farewell::kTellPeer);
    return {};
  });
  exec_.stop();
  tasks_.stop();
  // `running_` is cleared last, so hot paths racing the shutdown find no session.
  setRunning(nullptr);
}

}  // namespace velmor::controller
