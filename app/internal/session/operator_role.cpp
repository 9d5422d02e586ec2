// The operator's side of a session: input and commands go out, the agent's reports come in.
#include "app/internal/session/control_message.h"
#include "app/internal/session/session.h"

namespace velmor::session {

// Wires the peer's callbacks to the operator's handlers: chat goes straight to the observer, file
// traffic goes through onFileMessage and control text goes through onOperatorControl. It then
// fetches the input channel that sendInput writes to.
Status Session::startOperator() {
  peer_->setHandlers({
      .onChatMessage = [this](const std::string& text) { observer_->chatReceived(text); },
      .onFileControl = [this](const std::string& text) { onFileMessage(text, true); },
      .onFileChunk =
          [this](const std::vector<uint8_t>& chunk) {
            // The chunk's bytes are viewed as text without a copy, and false marks them as a data
            // chunk rather than file control.
            onFileMessage(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), false);
          },
      .onControlMessage = [this](const std::string& text) { onOperatorControl(text); },
      // A locked agent waits for the password as the first thing on control.
      .onControlOpen =
          [this] {
            // The unlock message is sent only when a password is configured, and a failed send is
            // ignored.
            if (cfg_.unlockPassword) {
              (void)peer_->sendControl(
                  encode(ControlMessage{.type = kUnlock, .password = *cfg_.unlockPassword}));
            }
          },
      // A peer that is gone for good ends the session: capture and input must not go on for nobody.
      .onDisconnect = [this] { observer_->peerLost(); },
  });
  // If this fails, inputDC_ stays empty, so sendInput drops input instead of failing.
  auto input = peer_->operatorSetup();
  if (!input) return input.error();
  inputDC_ = *input;
  return {};
}

void Session::onOperatorControl(const std::string& text) {
  auto msg = decodeControl(text);
  // Undecodable messages are dropped silently, and a type that matches none of the branches below
  // is ignored.
  if (!msg) return;
  if (msg->type == "sysinfo") {
    observer_->systemReport(msg->sysinfo, msg->os);
  } else if (msg->type == "monitors") {
    // Count and current arrive as int64_t and are narrowed to int for the report.
    observer_->monitors({.count = static_cast<int>(msg->count),
                         .current = static_cast<int>(msg->current),
                         .isElevated = msg->isElevated});
  } else if (msg->type == "disconnect") {
    observer_->peerEnded();
  } else if (msg->type == "exec-result") {
    observer_->commandResult(msg->execId, msg->result, msg->execError);
  } else if (msg->type == "elevation-result") {
    // This message is reported only as a failure, with its reason carried in execError.
    observer_->elevationFailed(msg->execError);
  } else if (msg->type == kUnlockResult) {
    // An empty execError means the password was accepted; for example, an execError of "wrong
    // password" calls unlockRefused("wrong password").
    if (msg->execError.empty()) {
      observer_->unlocked();
    } else {
      observer_->unlockRefused(msg->execError);
    }
  }
}

Status Session::sendInput(std::string_view bytes) {
  // While the input channel is missing or closed, input is discarded and success is returned.
  if (!inputDC_ || !inputDC_->isOpen()) return {};
  return inputDC_->sendBinary(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Status Session::switchMonitor(int index) {
  // Index 0 is left out of the JSON by encode, so the agent reads it back as the default 0.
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

}  // namespace velmor::session
