// The application object: start-up and shut-down of every long-lived component, and the
// operations the UI calls through the bridge. Components know nothing of each other; App wires them.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app/window_control.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/internal/capture/capturer.h"
#include "app/internal/chat/chat_store.h"
#include "app/internal/config/config.h"
#include "app/internal/db/database.h"
#include "app/internal/identity/identity.h"
#include "app/internal/server/client.h"
#include "app/internal/session/session.h"
#include "app/internal/videostream/video_streamer.h"
#include "app/internal/webrtc/ice_server.h"
#include "app/platform/autostart.h"
#include "app/platform/elevation.h"

namespace velmor {

// Facilities of the operating system handed to the application (fakes in tests).
struct PlatformServices {
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::Elevation> elevation;
  session::AgentDevices devices;
};

// Settings of the network side read from the environment at start.
struct NetworkSettings {
  // The two public STUN servers every session starts with ("VELMOR_STUN_URLS", comma-separated).
  std::vector<std::string> stunUrls;
  // Adds 127.0.0.1 to the ICE candidates ("VELMOR_ICE_LOOPBACK=1"), for loopback-only networks.
  bool iceLoopback = false;
  // "canvas" makes the agent's page send the video instead of the native streamer ("VELMOR_VIDEO_MODE").
  bool backendVideo = true;
  static NetworkSettings fromEnvironment();
};

class App {
 public:
  App(bridge::EventBus& events, PlatformServices platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Read at process start, before the shell runs.
  void setStartMinimized(bool v) { startMinimized_ = v; }
  void setWindow(WindowControl* window) { window_ = window; }

  // Shell hooks.
  void startup(std::stop_token shellScope);
  void shutdown();
  bool onBeforeClose();

  // Registers every bound operation.
  void registerOperations(bridge::Catalogue& catalogue);

  // The application scope; waits (50 ms steps) until startup has stored it.
  std::stop_token waitCtx();

  // Bound operations.
  std::string getDeviceID();
  void forceQuit();
  config::UserSettings getUserSettings();
  Status updateUserSettings(config::UserSettings s);
  std::pair<config::ConnectionConfig, std::optional<Error>> getConnectionConfig();
  Status saveConnectionConfig(const config::ConnectionConfig& c);
  db::CacheStats getCacheStats();
  db::UserStats getUserStats();
  Result<int64_t> clearSessionHistory();
  Result<int64_t> clearChatHistory();

  // For the tray: the identity's device ID under `mu_`.
  std::string deviceIdForTray();

  // Servers.
  nlohmann::json getCurrentServer();
  nlohmann::json probeAllServers();
  Result<nlohmann::json> scanProxies();

  // Session control.
  Status connect(const std::string& target, const std::string& mode, const std::string& password);
  Status acceptConnection(const std::string& requester);
  Status rejectConnection(const std::string& requester);
  Status startOperatorSession(const std::string& peer);
  void endSession();
  Status setUnattendedPassword(const std::string& password);
  Status clearUnattendedPassword();
  std::vector<webrtc::ICEServerConfig> getICEConfig();
  int getMonitorCount();
  Status switchMonitor(int index);
  Status sendInputEvent(const std::string& json);
  Status requestElevation();
  Status sendRemoteCommand(const std::string& execId, const std::string& shell, const std::string& command);
  nlohmann::json getRemoteSysinfo();
  Status sendWebRTCVideoSignal(const std::string& kind, const std::string& target, const std::string& data);
  void flushVideoSignals();
  Result<std::string> captureScreenshot(int monitor);
  Status sendChatMessage(const std::string& text);
  Result<nlohmann::json> getChatHistory(const std::string& peer, int64_t limit);
  // "backend" while the agent's video is sent by the native streamer, "canvas" when the page sends it.
  std::string getVideoMode();

 private:
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) { events_.emit(name, payload); }
  void startHistoryCleanup();
  void startSignaling(const std::shared_ptr<config::Config>& config, const identity::Identity& id);
  std::shared_ptr<server::Client> wsClient();
  std::shared_ptr<session::Session> currentSession();
  std::shared_ptr<session::Session> takeSession();

  // Signalling handlers, run one at a time on the signalling read task.
  void onConnectRequest(const proto::Envelope& env);
  void onConnectResponse(const proto::Envelope& env);
  void onWebRTCSignal(const std::string& kind, const proto::Envelope& env);
  void onDisconnect(const proto::Envelope& env);
  // Who sent a relayed message, as far as this device is concerned.
  enum class Sender {
    kUnstamped,    // the server did not say: taken as before
    kSessionPeer,  // the peer of the active session
    kAwaitedPeer,  // the device last asked for a session, whose answer and signals are awaited
    kStranger,     // anybody else: ignored
  };
  Sender senderOf(const proto::Envelope& env);
  void handleWebRTCSignal(const std::string& kind, const std::string& data, Sender from);
  void handleVideoSignal(const std::string& kind, const std::string& data, Sender from);

  Status startAgentSession(const std::string& peer);
  Result<std::shared_ptr<session::Session>> newSession(
      session::Role role, const std::string& peer,
      const std::shared_ptr<videostream::VideoStreamer>& streamer = {});
  Status sendWebRTCSignal(std::string_view kind, const std::string& target, const std::string& data);
  void onSessionEvent(const std::string& name, const nlohmann::json& payload);
  Result<webrtc::ICEServerConfig> fetchTURNCredentials();
  void closeSession(const std::shared_ptr<session::Session>& s, bool quiet);
  void recordSessionStart(const std::shared_ptr<session::Session>& s);
  void recordSessionEnd(const session::Session* s);
  void onChatReceived(const std::string& text);
  std::shared_ptr<chat::Store> chatStore();
  // Video of the agent's screen through the native streamer, when it runs.
  bool useBackendVideo() const;
  std::shared_ptr<videostream::VideoStreamer> makeVideoStreamer(const std::string& peer);
  void attachVideoStreamer(const std::shared_ptr<videostream::VideoStreamer>& streamer,
                           const session::Session* s);
  bool routeVideoSignalToStreamer(const std::string& event, const std::string& data);
  void fallBackToCanvasVideo(const std::shared_ptr<session::Session>& s);
  void stopVideoStreamer(const session::Session* s);

  bridge::EventBus& events_;
  PlatformServices platform_;
  WindowControl* window_ = nullptr;

  // Components as startup left them; copies are taken under componentsMu_ because bound operations
  // may run while startup is still filling them in.
  std::shared_ptr<config::Config> cfg();
  std::shared_ptr<const identity::Identity> identity();
  std::shared_ptr<db::Database> database();
  std::stop_token scope();

  // Fields in start-up order; each is set once by startup and not replaced afterwards.
  std::mutex componentsMu_;
  std::optional<std::stop_source> ctx_;
  bool startMinimized_ = false;
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<const identity::Identity> identity_;
  std::shared_ptr<db::Database> sqliteDB_;
  std::shared_ptr<chat::Store> chatStore_;

  std::shared_ptr<server::URLSelector> selector_;
  std::shared_ptr<server::Client> wsClient_;

  std::mutex mu_;  // guards activeSession_, awaitedPeer_ and forceQuit_
  std::shared_ptr<session::Session> activeSession_;
  std::string awaitedPeer_;  // the last Connect target, normalised
  bool forceQuit_ = false;

  struct PendingSignal {
    std::string kind;
    std::string data;
  };
  std::mutex pendingSignalsMu_;
  std::deque<PendingSignal> pendingSignals_;  // newest kNPending kept
  std::mutex pendingVideoMu_;
  std::deque<PendingSignal> pendingVideoSignals_;  // event name and data
  std::shared_mutex remoteSysinfoMu_;
  std::string remoteSysinfo_;
  std::string remoteOS_;

  std::mutex historyMu_;
  std::map<const session::Session*, int64_t> historyRows_;

  NetworkSettings network_ = NetworkSettings::fromEnvironment();

  // The native streamer of the agent's screen and the session it belongs to.
  std::mutex videoMu_;
  std::shared_ptr<videostream::VideoStreamer> videoStreamer_;
  const session::Session* videoSession_ = nullptr;
  std::weak_ptr<session::Session> canvasFallback_;  // the session whose streamer could not start
  std::shared_mutex wsConnectedMu_;
  bool wsConnected_ = false;

  std::optional<std::stop_callback<std::function<void()>>> shellLink_;
  std::vector<std::jthread> tasks_;
};

}  // namespace velmor
