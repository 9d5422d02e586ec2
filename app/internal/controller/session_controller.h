// The session controller: asking for and answering session requests, the sender checks, the
// signals held back for a session not built yet, and the one active session with everything that
// belongs to it.
//
// Threads: every input (signalling handlers, bridge operations, session events, the end of an
// ICE fetch) is posted to one serial executor owned by the controller, so its state has one owner
// and no input waits behind the signalling read loop or blocks it. Operations that answer the
// caller wait for their turn on the executor; the hot paths of a running session (input, chat,
// commands) go to the session directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/auth/password_guard.h"
#include "app/internal/chat/chat_store.h"
#include "app/internal/controller/active_session.h"
#include "app/internal/controller/held_signals.h"
#include "app/internal/controller/sender.h"
#include "app/internal/controller/signal_channel.h"
#include "app/internal/controller/video_stream.h"
#include "app/internal/db/database.h"
#include "app/internal/files/manager.h"
#include "app/internal/session/session.h"
#include "common/ice_server.h"
#include "common/result.h"
#include "common/serial_executor.h"
#include "common/task_group.h"
#include "proto/envelope.h"

namespace velmor::controller {

inline constexpr size_t kMaxHeldSignals = 256;
inline constexpr size_t kMaxHeldVideoSignals = 512;
inline constexpr const char* kNotConnected = "not connected to server";
inline constexpr const char* kNoActiveSession = "no active session";
inline constexpr const char* kPeerLost = "the connection to the other device was lost";
// A refused unattended request whose requester failed too often, or while access is suspended.
inline constexpr const char* kTooManyAttempts = "too_many_attempts";
inline constexpr const char* kNoPasswordAnswer = "the other device did not answer the password";
// How long a request waits for its answer: the asking screen gives up after 45 seconds.
inline constexpr std::chrono::seconds kRequestLife{45};
// How long a locked session waits for its password (agent) or the verdict (operator).
inline constexpr std::chrono::seconds kUnlockTimeout{30};

// UI events leave through this; it may be called from any thread.
using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct ControllerDeps {
  std::string deviceId;
  std::shared_ptr<SignalChannel> signals;
  // Builds the services of one session (its peer connection, and this machine for the agent).
  std::function<session::Services()> sessionServices;
  webrtc::PeerOptions peerOptions;
  // STUN servers and TURN credentials for one session; may wait on the network, never on the
  // controller's executor.
  std::function<std::vector<ICEServerConfig>(std::stop_token)> fetchIceServers;
  // Empty: the agent's page streams the video from "agent:frame".
  VideoStreamFactory makeVideoStream;
  // The stored unattended password hash, "" when none is set.
  std::function<std::string()> unattendedPasswordHash;
  std::shared_ptr<db::Database> database;  // session history; may be null
  std::shared_ptr<chat::Store> chat;       // may be null
  EventSink emit;
  // The agent's folders: the one the operator may list and pull from, and where its uploads land.
  std::function<Result<std::filesystem::path>()> homeDir;
  std::function<Result<std::filesystem::path>()> downloadsDir;
  // The clock of request lifetimes and password back-off; tests turn it.
  std::function<std::chrono::steady_clock::time_point()> now;
  auth::GuardPolicy guardPolicy;
  // What every session's file manager starts from; the agent's shared folder is set per session.
  filetransfer::ManagerOptions fileOptions;
};

// How a session starts: unattended sessions are locked until the password is known to be right.
struct StartOptions {
  bool locked = false;                        // agent: unattended, until the password is right
  std::optional<std::string> unlockPassword;  // operator: the password the locked agent waits for
};

class SessionController {
 public:
  explicit SessionController(ControllerDeps deps);
  ~SessionController();  // shutdown()
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // Signalling input: hands the envelope to the executor and returns at once.
  void onSignal(proto::SignalKind kind, proto::Envelope env);

  // Operator: asks `target` for a session. Signals held for an earlier attempt are dropped. In
  // "password" mode the password stays here until the agent's session is up: it is sent on the
  // session's encrypted control channel, never through the server.
  Status connect(const std::string& target, const std::string& mode, const std::string& password);
  // Agent: answers a request that is pending (arrived, not answered, not older than its life);
  // accepting returns once the agent session has started (or failed).
  Status acceptConnection(const std::string& requester);
  Status rejectConnection(const std::string& requester);
  // Operator: builds the session once the agent accepted; held signals are replayed to it.
  Status startOperatorSession(const std::string& peer);
  // Tells the peer (through the server and on "control") and closes the session.
  void endSession();
  // Closes the session telling the peer on "control" only, as the window's close does.
  void closeSession();

  // The running session's operations.
  Status switchMonitor(int index);
  Status sendInput(const std::string& json);
  Status requestElevation();
  Status sendRemoteCommand(const std::string& execId, const std::string& shell, const std::string& command);
  Status sendChatMessage(const std::string& text);
  nlohmann::json remoteSysinfo();

  // The running session's file transfers.
  Result<std::string> sendFile(const std::string& path);
  Status acceptFile(const std::string& id, const std::string& destination);
  Status rejectFile(const std::string& id);
  Status cancelTransfer(const std::string& id);
  Status requestRemoteFile(const std::string& path);
  Result<filetransfer::DirListing> requestRemoteDir(const std::string& path);

  // The video path between the two pages.
  Status sendVideoSignal(const std::string& kind, const std::string& target, const std::string& data);
  // Emits again every video signal held since the last Connect, in arrival order.
  void flushVideoSignals();
  // "backend" while the agent's video is the program's own streamer, "canvas" when the page sends it.
  std::string videoMode();
  // The active session's ICE servers, or a fresh list when there is none.
  std::vector<ICEServerConfig> iceServers(std::stop_token st);

  // Recent failed unattended passwords: {count, lastRequester, suspendedSeconds}, or null.
  nlohmann::json unattendedFailures();

  // Closes the active session (telling the peer) and stops the executor; later calls fail.
  void shutdown();

 private:
  class Observer;
  struct HeldSignal {
    proto::SignalKind kind;
    std::string data;
    std::string from;  // normalised, "" when unstamped
  };
  struct HeldVideoSignal {
    std::string event;
    nlohmann::json payload;
  };

  // Runs `fn` on the executor and waits for its answer; fails when the executor has stopped.
  Status runSync(std::function<Status()> fn);
  // Runs `fn` on the executor and waits until it settles the status it is given.
  Status runUntilSettled(std::function<void(std::function<void(const Status&)>)> fn);
  std::shared_ptr<session::Session> running() const;
  void setRunning(std::shared_ptr<session::Session> s);
  Status send(proto::SignalKind kind, const nlohmann::ordered_json& payload);

  // On the executor.
  Sender senderOf(const nlohmann::json& payload, std::string* from = nullptr) const;
  void handleSignal(proto::SignalKind kind, const proto::Envelope& env);
  void onConnectRequest(const proto::Envelope& env);
  void onConnectResponse(const proto::Envelope& env);
  void onWebRTCSignal(proto::SignalKind kind, const proto::Envelope& env);
  void onDisconnect(const proto::Envelope& env);
  void handleDataSignal(proto::SignalKind kind, const std::string& data, Sender sender,
                        const std::string& from);
  void handleVideoSignal(proto::SignalKind kind, const std::string& data, Sender sender,
                         const std::string& from);
  void beginSession(session::Role role, const std::string& peer, std::function<void(const Status&)> done,
                    StartOptions options = {});
  // The agent's check of a password that arrived on control, on the session's thread.
  std::string checkUnattendedPassword(const std::string& requester, const std::string& password);
  std::chrono::steady_clock::time_point now() const;
  void clearAwaited();
  bool takePendingRequest(const std::string& requester);
  void finishStart(uint64_t generation, std::vector<ICEServerConfig> ice);
  void replayHeld(ActiveSession& a);
  Status answerAccepted(ActiveSession& a);
  void tellStartFailed(const std::string& peer, const Error& cause);
  enum class Farewell { kTellPeer, kQuiet };
  void closeActive(Farewell farewell);
  // A session waiting for its password parks the running one; the park ends with the verdict.
  void closeParked(Farewell farewell);
  void restoreParked();
  void onUnlocked(uint64_t generation);
  void onUnlockRefused(uint64_t generation, const std::string& reason);
  void onUnlockTimeout(uint64_t generation);
  // The agent takes every upload into its Downloads folder by itself.
  void acceptUpload(filetransfer::Manager& files, const nlohmann::json& offer);
  void onPeerEnded(uint64_t generation);
  void onPeerLost(uint64_t generation);
  void endedByPeer(uint64_t generation, const char* reason);
  void onControlOpened(uint64_t generation);
  void fallBackToCanvas(uint64_t generation);
  void onSystemReport(uint64_t generation, std::string report, std::string os);
  void recordStart(ActiveSession& a);
  void recordEnd(ActiveSession& a);
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) const;

  ControllerDeps deps_;
  SerialExecutor exec_{"session-control"};
  TaskGroup tasks_;  // ICE fetches and streamer starts: never on the executor

  // Executor state.
  std::optional<ActiveSession> active_;
  std::optional<ActiveSession> parked_;  // running while active_ waits for its password
  uint64_t nextGeneration_ = 1;
  // The device last asked, until it answers or its time is up, or a session starts; once it
  // accepted, until the session with it starts.
  std::string awaitedPeer_;    // normalised
  std::string awaitedTarget_;  // as the UI gave it
  std::chrono::steady_clock::time_point awaitedUntil_{};
  std::optional<std::string> pendingPassword_;  // the unattended password for the awaited peer
  // Requests waiting for this device's user: normalised requester -> arrival.
  std::map<std::string, std::chrono::steady_clock::time_point> incoming_;
  HeldSignals<HeldSignal> held_{kMaxHeldSignals};
  HeldSignals<HeldVideoSignal> heldVideo_{kMaxHeldVideoSignals};

  auth::PasswordGuard guard_;  // thread-safe: passwords are checked on session threads

  // The running session for the hot paths, published by the executor.
  mutable std::mutex runningMu_;
  std::shared_ptr<session::Session> running_;
};

}  // namespace velmor::controller
