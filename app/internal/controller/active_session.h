// What belongs to the one session of this device: the session itself once built, its video
// streamer and whether the page took over the video, its history row and the agent's report.
// Lives on the controller's executor only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/internal/controller/video_stream.h"
#include "app/internal/session/session.h"
#include "common/ice_server.h"
#include "common/result.h"

namespace velmor::controller {

struct ActiveSession {
  enum class Phase { kStarting, kRunning };

  uint64_t generation = 0;  // tells this session's late events from its successor's
  session::Role role = session::Role::kAgent;
  std::string peer;            // as the UI or the request gave it
  std::string normalizedPeer;  // as senders are compared
  Phase phase = Phase::kStarting;
  // Unattended: the agent waits for the operator's password on control, the operator for the
  // agent's word that it was right. Nothing of a locked session reaches the UI as a session.
  bool locked = false;
  std::optional<std::string> unlockPassword;  // operator: what it sends to unlock
  std::vector<ICEServerConfig> iceServers;    // fetched once, for the peer and the streamer
  std::shared_ptr<session::Session> session;
  std::shared_ptr<VideoStream> streamer;
  bool canvasFallback = false;  // the streamer could not start: the page streams the canvas
  std::optional<int64_t> historyRow;
  std::string remoteSysinfo;
  std::string remoteOS;
  // Callers waiting for the start to finish (accept, operator start, the password path).
  std::vector<std::function<void(const Status&)>> waiters;

  void settle(const Status& st) {
    auto w = std::move(waiters);
    waiters.clear();
    for (auto& f : w) f(st);
  }
};

}  // namespace velmor::controller
