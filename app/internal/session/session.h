// One remote-control session seen from one device, as the agent (whose screen is shared and which
// obeys) or the operator (which views and commands). A session owns its peer connection and, on
// the agent, its capture loop, injector, system report and commands. It gets all of them from its
// Services and reports through its SessionObserver.
//
// Threads: every method may be called from any thread except the observer's calls. close() and
// closeQuiet() join the session's threads, so they are not called from an observer callback.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/internal/files/manager.h"
#include "app/internal/session/observer.h"
#include "app/internal/session/services.h"
#include "common/ice_server.h"
#include "common/result.h"
#include "common/task_group.h"
#include "proto/signal_kind.h"

namespace velmor::session {

enum class Role { kAgent = 0, kOperator = 1 };

// Remote commands one session runs at once; more are answered with kTooManyCommands at once.
inline constexpr size_t kMaxRunningCommands = 4;
inline constexpr const char* kTooManyCommands = "too many commands running (at most 4)";
inline constexpr const char* kElevationPending = "an elevation request is already waiting for an answer";

struct Config {
  Role role = Role::kAgent;
  std::string peerDeviceId;
  webrtc::MessageSender sendSignal;
  std::vector<ICEServerConfig> iceServers;
  webrtc::PeerOptions peerOptions;
  // Agent: false leaves frames to rawFrame() only, until encodeJpegFrames().
  bool encodeJpeg = true;
  // Agent: the session starts locked (no capture, input, commands, files or chat) until the
  // operator's first control message brings a password that `checkPassword` accepts. It answers
  // "" for a good password, else the reason the operator is given.
  bool locked = false;
  std::function<std::string(const std::string& password)> checkPassword;
  // Operator: the password to send as the first control message, for an agent that is locked.
  std::optional<std::string> unlockPassword;
  // The session's file transfers on "files": where their events go, and the manager's options
  // (the agent shares its home folder; the operator shares nothing).
  filetransfer::EventSink fileEvents;
  filetransfer::ManagerOptions files;
};

// Control messages of the locked session.
inline constexpr const char* kUnlock = "unlock";
inline constexpr const char* kUnlockResult = "unlock-result";

class Session {
 public:
  // Builds the peer and the role: for the agent the display is open, the channels and handlers
  // exist and the capture loop runs, so a failure here (no display, no WebRTC stack) comes before
  // the agent has told anybody it accepted. Nothing is left running when it fails. `observer` must
  // outlive the session's close.
  static Result<std::unique_ptr<Session>> start(Config config, Services services,
                                                std::shared_ptr<SessionObserver> observer);
  ~Session();  // closeQuiet()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Agent: sends the offer that opens the connection; the agent calls it once it has answered the
  // request. Operator: nothing (it answers the agent's offer).
  Status negotiate();

  // Agent: every frame from now on is JPEG-encoded for the observer too, for the page to stream
  // when the native streamer could not.
  void encodeJpegFrames() { encodeJpeg_->store(true); }

  // Applies one signal from the peer: an offer (answered at once), an answer or a candidate.
  Status handleSignal(proto::SignalKind kind, const std::string& data);

  // Operator operations.
  Status sendInput(std::string_view bytes);
  Status switchMonitor(int index);
  Status requestElevation();
  Status sendExecCommand(const std::string& execId, const std::string& shell, const std::string& command);
  // Either role.
  Status sendChat(std::string_view text);

  const std::string& peerDeviceId() const { return cfg_.peerDeviceId; }
  // False while a locked agent session waits for its password.
  bool unlocked() const { return unlocked_.load(); }
  // Agent: the person here accepted the peer, so the session needs no password any more.
  void unlockByConsent();
  Role role() const { return cfg_.role; }
  // The session's file transfers; exists from start to close.
  filetransfer::Manager& files() { return *files_; }

  // Tells the peer "disconnect" on control, then closeQuiet().
  void close();
  // Stops the session's threads and closes the peer without telling the peer. Idempotent.
  void closeQuiet();

 private:
  Session(Config config, Services services, std::shared_ptr<SessionObserver> observer);
  Status startAgent();
  Status startOperator();
  void onAgentControl(const std::string& text);
  void onOperatorControl(const std::string& text);
  void onAgentInput(const std::string& text);
  void switchAgentMonitor(int index);
  void sendMonitorsReport();
  void runCommand(const std::string& execId, const std::string& shell, const std::string& command);
  void sendSystemReport();
  void requestAgentElevation();
  void startCapture();
  void unlockAgent(const std::string& password);
  void onAgentControlOpen();
  void beginSharing();
  void onFileMessage(std::string_view bytes, bool isControl);

  Config cfg_;
  Services services_;
  std::shared_ptr<SessionObserver> observer_;
  std::unique_ptr<webrtc::PeerConnection> peer_;
  std::unique_ptr<filetransfer::Manager> files_;
  std::shared_ptr<webrtc::DataChannel> inputDC_;

  // Agent state shared by the control handler, the monitors report and the capture loop.
  std::shared_ptr<platform::Capturer> capturer_;
  std::shared_ptr<platform::Injector> injector_;
  std::atomic<int> currentMonitor_{0};
  std::shared_ptr<std::atomic<bool>> encodeJpeg_;
  std::atomic<bool> elevating_{false};
  std::atomic<bool> unlocked_{true};
  std::atomic<bool> unlockTried_{false};
  std::atomic<bool> controlOpen_{false};

  // The capture loop and the system report, and the remote commands; joined by closeQuiet().
  TaskGroup tasks_;
  TaskGroup commands_;
  std::once_flag closeOnce_;
};

}  // namespace velmor::session
