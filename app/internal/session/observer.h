// What a session reports to whoever runs it. Calls come on the session's own threads (a channel's
// message thread, the capture thread), possibly several at once; an observer hands the work to its
// own thread and never calls back into the session from inside a call.
#pragma once

#include <string>

#include "common/image.h"

namespace velmor::session {

struct MonitorsReport {
  int count = 0;
  int current = 0;
  bool isElevated = false;
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;

  // The peer said "disconnect" on the control channel. The session stops by itself.
  virtual void peerEnded() {}
  // The connection to the peer failed or closed without a goodbye (the peer is gone).
  virtual void peerLost() {}
  // Agent: the operator's control channel opened, so its session exists and is connected.
  virtual void controlOpened() {}
  // Agent: each captured frame as Base64 JPEG (when JPEG frames are on), on the capture thread.
  virtual void jpegFrame(std::string base64) {}
  // Agent: each captured frame before any encoding, on the capture thread.
  virtual void rawFrame(const Image& frame) {}
  // Operator: the agent's monitors, current display and elevation.
  virtual void monitors(const MonitorsReport& report) {}
  // Operator: the agent's system report.
  virtual void systemReport(const std::string& report, const std::string& os) {}
  // Agent: the operator asked to run `command`; `refused` when it was turned away (too many running).
  // The person at the agent sees what runs on their machine.
  virtual void commandRequested(const std::string& execId, const std::string& shell,
                                const std::string& command, bool refused) {}
  // Operator: the outcome of a remote command.
  virtual void commandResult(const std::string& execId, const std::string& result, const std::string& error) {
  }
  // Operator: the agent could not elevate (declined, already asked, the elevated instance failed).
  virtual void elevationFailed(const std::string& error) {}
  // Locked sessions. Agent: the operator's password was accepted and the session now runs; or it
  // was refused for `reason` (the operator has been told, and the session should end). Operator:
  // the agent confirmed the password, or refused it for `reason`.
  virtual void unlocked() {}
  virtual void unlockRefused(const std::string& reason) {}
  // Either role: one message received on "chat", as sent.
  virtual void chatReceived(const std::string& text) {}
};

}  // namespace velmor::session
