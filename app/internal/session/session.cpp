#include "app/internal/session/session.h"

#include "app/internal/capture/capture_loop.h"
#include "app/internal/input/dispatch.h"
#include "app/internal/input/event.h"
#include "app/internal/session/control_message.h"
#include "app/internal/sysinfo/remote_command.h"
#include "app/internal/sysinfo/report.h"
#include "common/log.h"

namespace velmor::session {

Session::Session(Config config)
    : cfg_(std::move(config)), encodeJpeg_(std::make_shared<std::atomic<bool>>(cfg_.encodeJpeg)) {}

Session::~Session() {
  ctx_.request_stop();
  if (captureThread_.joinable() && captureThread_.get_id() != std::this_thread::get_id())
    captureThread_.join();
  if (captureThread_.joinable()) captureThread_.detach();
}

Result<std::shared_ptr<Session>> Session::start(const std::stop_token& parent, Config config) {
  std::shared_ptr<Session> s(new Session(std::move(config)));
  // The session's context ends with the application's.
  s->parentLink_.emplace(parent, [weak = std::weak_ptr<Session>(s)] {
    if (auto self = weak.lock()) self->ctx_.request_stop();
  });

  auto peer =
      webrtc::Peer::create(s->cfg_.peerDeviceId, s->cfg_.sendSignal, s->cfg_.iceServers, s->cfg_.peerOptions);
  if (!peer) {
    s->ctx_.request_stop();
    return peer.error();
  }
  s->peer_ = std::move(peer).value();
  s->peer_->onDisconnect = [peerId = s->cfg_.peerDeviceId] {
    log::info("data peer disconnected (non-fatal)", {{"peer", peerId}});
  };
  Status st = s->cfg_.role == Role::kAgent ? s->startAgent() : s->startOperator();
  if (!st) {
    s->ctx_.request_stop();
    (void)s->peer_->close();
    return st.error();
  }
  return s;
}

void Session::report(const std::string& name, const nlohmann::json& payload) {
  if (cfg_.onEvent) cfg_.onEvent(name, payload);
}

// "session:ended" is reported at most once per session, whichever side ended it first.
void Session::reportEnded() {
  if (!ended_.exchange(true)) report("session:ended");
}

void Session::spawn(std::function<void(std::shared_ptr<Session>)> fn) {
  std::thread([self = shared_from_this(), fn = std::move(fn)] { fn(self); }).detach();
}

Status Session::startAgent() {
  if (!cfg_.devices.openCapturer) return Error{capture::kNoActiveDisplays};
  auto cap = cfg_.devices.openCapturer();
  if (!cap) return cap.error();
  capturer_ = std::shared_ptr<capture::Capturer>(std::move(cap).value());

  if (cfg_.devices.openInjector) {
    if (auto inj = cfg_.devices.openInjector()) {
      injector_ = std::shared_ptr<input::Injector>(std::move(inj).value());
    } else {
      log::warn("input injection unavailable", {{"err", inj.errorText()}});
    }
  }

  if (auto st = peer_->agentSetup(); !st) {
    capturer_->close();
    return st;
  }
  wireChat();

  std::weak_ptr<Session> weak = weak_from_this();
  peer_->onInputEvent = [injector = injector_](const std::string& msg) {
    if (!injector) return;
    auto ev = input::decodeEvent(msg);
    if (ev) input::dispatchInput(*injector, *ev);
  };
  if (injector_) {
    const auto b = capturer_->monitorBounds(0);
    injector_->setTargetBounds(b.x, b.y, b.width, b.height);
  }
  currentMonitor_ = 0;

  peer_->onControlOpen = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->sendMonitorsReport();
    if (self->cfg_.onControlOpen) self->cfg_.onControlOpen();
    self->spawn([](const std::shared_ptr<Session>& s) {
      const std::string report = sysinfo::collect(s->ctx_.get_token());
      if (s->ctx_.stop_requested()) return;
      (void)s->peer_->sendControl(
          encode(ControlMessage{.type = "sysinfo", .sysinfo = report, .os = s->cfg_.osName}));
    });
  };
  peer_->onControlMessage = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->onAgentControl(text);
  };

  capture::CaptureLoopOptions loop{
      .onFrame = cfg_.onFrame, .onRawFrame = cfg_.onRawFrame, .encodeJpeg = encodeJpeg_};
  captureThread_ =
      std::jthread([capturer = capturer_, loop = std::move(loop), st = ctx_.get_token()]() mutable {
        capture::runCaptureLoop(st, *capturer, loop);
      });

  return peer_->agentCreateOffer();
}

void Session::sendMonitorsReport() {
  ControlMessage m{.type = "monitors",
                   .count = capturer_ ? capturer_->monitorCount() : 0,
                   .current = currentMonitor_.load(),
                   .isElevated = cfg_.isElevated ? cfg_.isElevated() : false};
  (void)peer_->sendControl(encode(m));
}

void Session::onAgentControl(const std::string& text) {
  auto msg = decodeControl(text);
  if (!msg) return;
  if (msg->type == "disconnect") {
    reportEnded();
    spawn([](const std::shared_ptr<Session>& s) { s->closeQuiet(); });
  } else if (msg->type == "exec-command") {
    spawn([m = *msg](const std::shared_ptr<Session>& s) {
      auto out = sysinfo::runRemoteCommand(m.shell, m.command, s->ctx_.get_token());
      if (s->ctx_.stop_requested()) return;
      (void)s->peer_->sendControl(encode(ControlMessage{
          .type = "exec-result", .execId = m.execId, .result = out.result, .execError = out.error}));
    });
  } else if (msg->type == "switch-monitor") {
    const int index = static_cast<int>(msg->index);
    if (auto st = capturer_->setMonitor(index); !st) {
      log::debug("switch monitor", {{"err", st.errorText()}});
      return;
    }
    currentMonitor_ = index;
    if (injector_) {
      const auto b = capturer_->monitorBounds(index);
      injector_->setTargetBounds(b.x, b.y, b.width, b.height);
    }
    sendMonitorsReport();
  } else if (msg->type == "request-elevation") {
    if (cfg_.onRequestElevation) {
      if (auto st = cfg_.onRequestElevation(); !st)
        log::warn("elevation relaunch failed", {{"err", st.errorText()}});
    }
  }
}

Status Session::startOperator() {
  auto input = peer_->operatorSetup();
  if (!input) return input.error();
  inputDC_ = *input;
  wireChat();
  std::weak_ptr<Session> weak = weak_from_this();
  peer_->onControlMessage = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->onOperatorControl(text);
  };
  return {};
}

void Session::onOperatorControl(const std::string& text) {
  auto msg = decodeControl(text);
  if (!msg || !cfg_.onEvent) return;
  if (msg->type == "sysinfo") {
    report("agent:sysinfo", {{"sysinfo", msg->sysinfo}, {"os", msg->os}});
  } else if (msg->type == "monitors") {
    report("monitors:update", toJson(*msg));
    report("agent:elevation", {{"isElevated", msg->isElevated}});
  } else if (msg->type == "disconnect") {
    reportEnded();
    spawn([](const std::shared_ptr<Session>& s) { s->closeQuiet(); });
  } else if (msg->type == "exec-result") {
    report("agent:exec-result",
           {{"execID", msg->execId}, {"result", msg->result}, {"error", msg->execError}});
  }
}

void Session::wireChat() {
  peer_->onChatMessage = [onChat = cfg_.onChatMessage](const std::string& text) {
    if (onChat) onChat(text);
  };
}

Status Session::handleSignal(const std::string& kind, const std::string& data) {
  if (kind == "webrtc-offer") {
    if (auto st = peer_->setRemoteDescription(data); !st) return st;
    return peer_->operatorCreateAnswer();
  }
  if (kind == "webrtc-answer") return peer_->setRemoteDescription(data);
  if (kind == "webrtc-ice") return peer_->addICECandidate(data);
  return {};
}

Status Session::sendInput(std::string_view bytes) {
  if (!inputDC_ || !inputDC_->isOpen()) return {};
  return inputDC_->sendBinary(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Status Session::switchMonitor(int index) {
  return peer_->sendControl(encode(ControlMessage{.type = "switch-monitor", .index = index}));
}

Status Session::requestElevation() {
  return peer_->sendControl(encode(ControlMessage{.type = "request-elevation"}));
}

Status Session::sendExecCommand(const std::string& execId, const std::string& shell,
                                const std::string& command) {
  return peer_->sendControl(
      encode(ControlMessage{.type = "exec-command", .execId = execId, .shell = shell, .command = command}));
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
    ended_ = true;
    ctx_.request_stop();
    (void)peer_->close();
  });
}

}  // namespace velmor::session
