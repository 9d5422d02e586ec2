// One remote-control session seen from one device, as the agent (whose screen is shared and which
// obeys) or the operator (which views and commands). A session owns its peer connection and, on
// the agent, its capture loop, injector, system report and commands; it reports through callbacks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/capture/capturer.h"
#include "app/internal/codec/image.h"
#include "app/internal/input/injector.h"
#include "app/internal/webrtc/peer.h"
#include "common/result.h"

namespace velmor::session {

enum class Role { kAgent = 0, kOperator = 1 };

// What the agent needs of this machine; tests hand in fakes.
struct AgentDevices {
  capture::CapturerFactory openCapturer;
  std::function<Result<std::unique_ptr<input::Injector>>()> openInjector;
};

struct Config {
  Role role = Role::kAgent;
  std::string peerDeviceId;
  std::string deviceId;
  webrtc::MessageSender sendSignal;
  std::vector<webrtc::ICEServerConfig> iceServers;
  webrtc::PeerOptions peerOptions;
  // Session events ("session:ended", "agent:sysinfo", "monitors:update", ...); may be called from
  // several threads at once.
  std::function<void(const std::string& name, const nlohmann::json& payload)> onEvent;
  // Chat messages received on "chat", already decoded; may be unset.
  std::function<void(const std::string& text)> onChatMessage;
  std::function<void(std::string base64Jpeg)> onFrame;
  // Raw frames for a native video streamer; with it set and encodeJpeg false, no JPEG is made
  // until encodeJpegFrames().
  std::function<void(const codec::Image&)> onRawFrame;
  bool encodeJpeg = true;
  // Agent: the control channel opened, so the operator's session exists and is connected.
  std::function<void()> onControlOpen;
  std::function<bool()> isElevated;
  std::function<Status()> onRequestElevation;
  AgentDevices devices;
  // The value sent as `os` with the system report.
  std::string osName = "linux";
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Builds the peer and the role. For the agent the channels and callbacks exist and the capture
  // loop runs before the offer is sent. Nothing is left running when it fails.
  static Result<std::shared_ptr<Session>> start(const std::stop_token& parent, Config config);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Agent: every frame from now on is JPEG-encoded for onFrame too, for the page to stream when the
  // native streamer could not.
  void encodeJpegFrames() { encodeJpeg_->store(true); }

  // Applies one signal from the peer: "webrtc-offer", "webrtc-answer" or "webrtc-ice".
  Status handleSignal(const std::string& kind, const std::string& data);

  // Operator operations.
  Status sendInput(std::string_view bytes);
  Status switchMonitor(int index);
  Status requestElevation();
  Status sendExecCommand(const std::string& execId, const std::string& shell, const std::string& command);
  Status sendChat(std::string_view text);

  const std::string& peerDeviceId() const { return cfg_.peerDeviceId; }
  Role role() const { return cfg_.role; }

  // Tells the peer "disconnect" on control, stops the session's tasks and closes the peer.
  void close();
  // Stops the session's tasks and closes the peer without telling the peer.
  void closeQuiet();

 private:
  explicit Session(Config config);
  Status startAgent();
  Status startOperator();
  void wireChat();
  void onAgentControl(const std::string& text);
  void onOperatorControl(const std::string& text);
  void sendMonitorsReport();
  void report(const std::string& name, const nlohmann::json& payload = nullptr);
  void reportEnded();
  // Runs `fn` on a thread of its own that keeps the session alive until it returns.
  void spawn(std::function<void(std::shared_ptr<Session>)> fn);

  Config cfg_;
  std::stop_source ctx_;
  std::optional<std::stop_callback<std::function<void()>>> parentLink_;
  std::unique_ptr<webrtc::Peer> peer_;
  std::shared_ptr<webrtc::DataChannel> inputDC_;

  // Agent state shared by the control handler, the monitors report and the capture loop.
  std::shared_ptr<capture::Capturer> capturer_;
  std::shared_ptr<input::Injector> injector_;
  std::atomic<int> currentMonitor_{0};
  std::jthread captureThread_;

  std::atomic<bool> ended_{false};
  std::shared_ptr<std::atomic<bool>> encodeJpeg_;
  std::once_flag closeOnce_;
};

}  // namespace velmor::session
