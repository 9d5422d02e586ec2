// Operations on the active session and the session's surroundings: ICE servers, monitors, input,
// remote commands, the agent's report, screenshots and chat.
#include <chrono>
#include <ctime>
#include <thread>

#include "app/app/app.h"
#include "app/internal/capture/screenshot.h"
#include "app/internal/rest/server_api.h"
#include "common/log.h"
#include "common/random.h"

namespace velmor {

namespace {
// Shared error text for operations that need a session and find none; sendInputEvent does not use
// it.
constexpr const char* kNoActiveSession = "no active session";
}

// Asks the server for TURN credentials with this device's token and a five-second limit. A
// transport failure, a non-200 status, an unparsable or non-object body, or a field that fails
// conversion each becomes an Error rather than an exception.
Result<webrtc::ICEServerConfig> App::fetchTURNCredentials() {
  auto config = cfg();
  auto id = identity();
  rest::ServerApi api(config->serverURL(), scope());
  auto resp = api.get("/api/turn/credentials", std::chrono::seconds(5), id->deviceToken);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error{"turn credentials: status " + std::to_string(resp->status)};
  // Exceptions are turned off by the third argument, so bad text yields a discarded value that is
  // checked below instead of throwing.
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"turn credentials: invalid JSON"};
  // Converting to ICEServerConfig can still throw on missing or mistyped fields, hence the catch.
  try {
    return j.get<webrtc::ICEServerConfig>();
  } catch (const std::exception& e) {
    return Error{std::string("turn credentials: ") + e.what()};
  }
}

// STUN entries come first, one per configured URL, followed by at most one TURN entry. A failed
// TURN fetch is only logged, so the list may hold only STUN servers, or be empty when no STUN URLs
// are configured.
std::vector<webrtc::ICEServerConfig> App::getICEConfig() {
  std::vector<webrtc::ICEServerConfig> servers;
  for (const auto& url : network_.stunUrls) servers.push_back(webrtc::ICEServerConfig{.urls = {url}});
  // The TURN fetch needs both the config (for the server URL) and the identity (for the token);
  // without either it is skipped.
  if (cfg() && identity()) {
    if (auto turn = fetchTURNCredentials()) {
      servers.push_back(*turn);
    } else {
      log::debug("turn credentials unavailable", {{"err", turn.errorText()}});
    }
  }
  return servers;
}

int App::getMonitorCount() {
  return capture::getMonitorCount(platform_.devices.openCapturer);
}

Status App::switchMonitor(int index) {
  auto s = currentSession();
  if (!s) return Error{kNoActiveSession};
  return s->switchMonitor(index);
}

Status App::sendInputEvent(const std::string& json) {
  auto s = currentSession();
  // Unlike the other session operations, input that arrives with no session is dropped and
  // reported as success.
  if (!s) return {};
  return s->sendInput(json);
}

Status App::requestElevation() {
  auto s = currentSession();
  if (!s) return Error{kNoActiveSession};
  return s->requestElevation();
}

Status App::sendRemoteCommand(const std::string& execId, const std::string& shell,
                              const std::string& command) {
  auto s = currentSession();
  if (!s) return Error{kNoActiveSession};
  return s->sendExecCommand(execId, shell, command);
}

nlohmann::json App::getRemoteSysinfo() {
  // The shared lock lets concurrent readers return the report and the OS as one consistent pair.
  std::shared_lock lock(remoteSysinfoMu_);
  return {{"sysinfo", remoteSysinfo_}, {"os", remoteOS_}};
}

Result<std::string> App::captureScreenshot(int monitor) {
  // Keep our own window out of the picture.
  if (window_) {
    // The 300 ms pause gives the window system time to take our window off the screen. The window
    // is shown again whether or not the capture succeeds.
    window_->hide();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto shot = capture::captureScreenshot(platform_.devices.openCapturer, monitor);
  if (window_) window_->show();
  return shot;
}

Status App::sendChatMessage(const std::string& text) {
  auto s = currentSession();
  if (!s) return Error{kNoActiveSession};
  auto id = identity();
  // The id is a fresh UUID, the recipient is the session's peer and the sender is this device, or
  // "" when no identity is loaded. The time is in Unix seconds.
  chat::Message m{uuid4(), s->peerDeviceId(), id ? id->deviceId : "", text,
                  static_cast<int64_t>(std::time(nullptr))};
  // The message is stored and announced only after the peer send succeeds, so a failed send leaves
  // no history entry.
  if (auto st = s->sendChat(chat::toJson(m).dump()); !st) return st;
  // A failed save is ignored: the message has already gone out, so the call still succeeds and
  // still emits the event.
  if (auto store = chatStore()) (void)store->save(m);
  emit("chat:message", chat::toJson(m));
  return {};
}

void App::onChatReceived(const std::string& text) {
  auto m = chat::decodeMessage(text);
  // Text that does not decode is dropped silently. A decoded message is saved and emitted the same
  // way as an outgoing one.
  if (!m) return;
  if (auto store = chatStore()) (void)store->save(*m);
  emit("chat:message", chat::toJson(*m));
}

Result<nlohmann::json> App::getChatHistory(const std::string& peer, int64_t limit) {
  nlohmann::json out = nlohmann::json::array();
  auto store = chatStore();
  // With no chat store the history is an empty array, not an error; only a failing query is an
  // error.
  if (!store) return out;
  auto rows = store->history(peer, limit);
  if (!rows) return rows.error();
  // The rows are walked in reverse, so store rows [c, b, a] come out as [a, b, c].
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.push_back(nlohmann::json(chat::toJson(*it)));
  return out;
}

std::shared_ptr<chat::Store> App::chatStore() {
  std::lock_guard lock(componentsMu_);
  return chatStore_;
}

}  // namespace velmor
