// The agent's side of a session: the screen goes out, input and commands come in.
#include "app/internal/capture/capture_loop.h"
#include "app/internal/input/dispatch.h"
#include "app/internal/input/event.h"
#include "app/internal/session/control_message.h"
#include "app/internal/session/session.h"
#include "common/log.h"

namespace velmor::session {

Status Session::startAgent() {
  if (!services_.openCapturer) return Error{platform::kNoActiveDisplays};
  auto cap = services_.openCapturer();
  if (!cap) return cap.error();
  capturer_ = std::shared_ptr<platform::Capturer>(std::move(cap).value());

  if (services_.openInjector) {
    if (auto inj = services_.openInjector()) {
      injector_ = std::shared_ptr<platform::Injector>(std::move(inj).value());
    } else {
      log::warn("input injection unavailable", {{"err", inj.errorText()}});
    }
  }
  if (injector_) {
    const auto b = capturer_->monitorBounds(0);
    injector_->setTargetBounds(b.x, b.y, b.width, b.height);
  }
  currentMonitor_ = 0;

  // Handlers capture `this`: the peer runs none of them after close(), which the session's
  // destructor waits for.
  peer_->setHandlers({
      .onInputEvent = [this](const std::string& msg) { onAgentInput(msg); },
      .onChatMessage =
          [this](const std::string& text) {
            if (unlocked_) observer_->chatReceived(text);
          },
      .onFileControl = [this](const std::string& text) { onFileMessage(text, true); },
      .onFileChunk =
          [this](const std::vector<uint8_t>& chunk) {
            onFileMessage(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), false);
          },
      .onControlMessage = [this](const std::string& text) { onAgentControl(text); },
      .onControlOpen =
          [this] {
            controlOpen_ = true;
            // A locked session says nothing about this machine before the password is known.
            if (unlocked_) onAgentControlOpen();
          },
      // A peer that is gone for good ends the session: capture and input must not go on for nobody.
      .onDisconnect = [this] { observer_->peerLost(); },
  });

  if (auto st = peer_->agentSetup(); !st) {
    capturer_->close();
    return st;
  }

  if (unlocked_) startCapture();
  return Status::success();
}

void Session::startCapture() {
  capture::CaptureLoopOptions loop{
      .onFrame = [observer = observer_](std::string base64) { observer->jpegFrame(std::move(base64)); },
      .onRawFrame = [observer = observer_](const Image& img) { observer->rawFrame(img); },
      .encodeJpeg = encodeJpeg_};
  tasks_.spawn([capturer = capturer_, loop = std::move(loop)](std::stop_token st) {
    capture::runCaptureLoop(st, *capturer, loop);
  });
}

void Session::onAgentControlOpen() {
  sendMonitorsReport();
  observer_->controlOpened();
  sendSystemReport();
}

// The password is checked off the control channel's thread (Argon2id takes 64 MiB and a while),
// once: a second try needs a new request, which the guard sees.
void Session::unlockAgent(const std::string& password) {
  if (unlocked_) {
    // Not locked (the person here accepted this device): nothing to check, and the operator is told.
    (void)peer_->sendControl(encode(ControlMessage{.type = kUnlockResult}));
    return;
  }
  if (unlockTried_.exchange(true)) return;
  tasks_.spawn([this, password](std::stop_token st) {
    const std::string refusal = cfg_.checkPassword ? cfg_.checkPassword(password) : "wrong_password";
    if (st.stop_requested()) return;
    // The person here may have accepted this device meanwhile: then the password no longer matters.
    if (!refusal.empty() && !unlocked_) {
      (void)peer_->sendControl(encode(ControlMessage{.type = kUnlockResult, .execError = refusal}));
      observer_->unlockRefused(refusal);
      return;
    }
    (void)peer_->sendControl(encode(ControlMessage{.type = kUnlockResult}));
    if (!unlocked_.exchange(true)) {
      beginSharing();
      observer_->unlocked();
    }
  });
}

void Session::unlockByConsent() {
  if (!unlocked_.exchange(true)) beginSharing();
}

void Session::beginSharing() {
  startCapture();
  if (controlOpen_) onAgentControlOpen();
}

void Session::onAgentInput(const std::string& msg) {
  if (!unlocked_ || !injector_) return;
  if (auto ev = input::decodeEvent(msg)) input::dispatchInput(*injector_, *ev);
}

void Session::sendMonitorsReport() {
  ControlMessage m{.type = "monitors",
                   .count = capturer_ ? capturer_->monitorCount() : 0,
                   .current = currentMonitor_.load(),
                   .isElevated = services_.isElevated ? services_.isElevated() : false};
  (void)peer_->sendControl(encode(m));
}

void Session::sendSystemReport() {
  tasks_.spawn([this](std::stop_token st) {
    const std::string report = services_.systemReport ? services_.systemReport->collect(st) : std::string();
    if (st.stop_requested()) return;
    (void)peer_->sendControl(
        encode(ControlMessage{.type = "sysinfo", .sysinfo = report, .os = services_.osName}));
  });
}

void Session::onAgentControl(const std::string& text) {
  auto msg = decodeControl(text);
  if (!msg) return;
  if (msg->type == "disconnect") {
    observer_->peerEnded();
  } else if (msg->type == kUnlock) {
    unlockAgent(msg->password);
  } else if (!unlocked_) {
    return;  // nothing else before the password
  } else if (msg->type == "exec-command") {
    runCommand(msg->execId, msg->shell, msg->command);
  } else if (msg->type == "switch-monitor") {
    switchAgentMonitor(static_cast<int>(msg->index));
  } else if (msg->type == "request-elevation") {
    requestAgentElevation();
  }
}

// The prompt waits for a person for minutes: never on the control channel's thread, and a request
// while one waits is refused at once rather than opening a second prompt.
void Session::requestAgentElevation() {
  auto refuse = [this](const std::string& why) {
    log::warn("elevation relaunch failed", {{"err", why}});
    (void)peer_->sendControl(encode(ControlMessage{.type = "elevation-result", .execError = why}));
  };
  if (!services_.relaunchElevated) {
    refuse("elevation not available");
    return;
  }
  if (elevating_.exchange(true)) {
    refuse(kElevationPending);
    return;
  }
  const bool spawned = tasks_.spawn([this, refuse](std::stop_token st) {
    Status result = services_.relaunchElevated(st);
    elevating_ = false;
    // Success ends this process once the elevated instance has taken over: nothing to report.
    if (!result && !st.stop_requested()) refuse(result.errorText());
  });
  if (!spawned) elevating_ = false;
}

void Session::runCommand(const std::string& execId, const std::string& shell, const std::string& command) {
  log::info("remote command", {{"requester", cfg_.peerDeviceId}, {"shell", shell}, {"command", command}});
  const bool started = commands_.spawn(
      [this, execId, shell, command](std::stop_token st) {
        platform::CommandOutcome out;
        if (services_.commands) {
          out = services_.commands->run(shell, command, st);
        } else {
          out.error = "commands are not available";
        }
        if (st.stop_requested()) return;
        (void)peer_->sendControl(encode(ControlMessage{
            .type = "exec-result", .execId = execId, .result = out.result, .execError = out.error}));
      },
      kMaxRunningCommands);
  observer_->commandRequested(execId, shell, command, !started);
  if (!started) {
    log::warn("remote command refused", {{"requester", cfg_.peerDeviceId}, {"err", kTooManyCommands}});
    (void)peer_->sendControl(
        encode(ControlMessage{.type = "exec-result", .execId = execId, .execError = kTooManyCommands}));
  }
}

void Session::switchAgentMonitor(int index) {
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
}

}  // namespace velmor::session
