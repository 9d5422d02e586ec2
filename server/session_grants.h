// Which session messages may pass between two devices. A stranger may only ask for a session; the
// rest of a session's signalling (WebRTC offers, answers, candidates and the disconnect) passes only
// between two devices one of which asked and the other accepted.
//
//   - A delivered connect-request from R to T leaves R's request pending for kRequestLife, until T
//     answers it.
//   - T may answer R only while R has a request pending with T. An answer uses up one pending request;
//     an accepting one grants the pair. A grant is symmetric: either device may signal the other.
//   - A grant nobody uses ends kOfferLife after the acceptance. Once a signal passes, the pair is in
//     session, and every later signal between them keeps the grant for kSessionIdle more. A session's
//     signalling falls silent once its peer connection is up, often for hours, and a later renegotiation
//     (the pages' video) must still pass: silence says nothing about whether the session is over, so the
//     idle limit only bounds memory. A new session needs a new request anyway.
//   - A disconnect passes with a grant or with a request pending either way (an agent whose session could
//     not start tells the requester why), and ends both the grant and the pending requests of the pair.
//
// The interface keeps storage replaceable: a server of several instances shares it elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/rate_limiter.h"

namespace velmor::server {

// The messages that make or use a grant.
enum class SessionStep {
  kRequest,     // connect-request
  kAccept,      // connect-response with accepted true
  kRefuse,      // any other connect-response
  kSignal,      // webrtc-offer, webrtc-answer, webrtc-ice
  kDisconnect,  // disconnect
};

class SessionGrants {
 public:
  virtual ~SessionGrants() = default;
  // Whether a message of this step may pass from `from` to `to` at `now`. A connect-request always may.
  virtual bool allows(SessionStep step, std::string_view from, std::string_view to,
                      Clock::time_point now) = 0;
  // Records that such a message was delivered.
  virtual void record(SessionStep step, std::string_view from, std::string_view to,
                      Clock::time_point now) = 0;
};

// This instance's grants, in memory. Bounded: a requester keeps at most kMaxPendingPerRequester pending
// requests and a device at most kMaxGrantsPerDevice grants (the oldest give way); expired entries are
// swept out. Thread-safe.
class MemorySessionGrants final : public SessionGrants {
 public:
  static constexpr Clock::duration kRequestLife = std::chrono::seconds(60);
  static constexpr Clock::duration kOfferLife = std::chrono::minutes(10);
  static constexpr Clock::duration kSessionIdle = std::chrono::hours(24);
  static constexpr size_t kMaxPendingPerRequester = 32;
  static constexpr size_t kMaxGrantsPerDevice = 16;

  bool allows(SessionStep step, std::string_view from, std::string_view to, Clock::time_point now) override;
  void record(SessionStep step, std::string_view from, std::string_view to, Clock::time_point now) override;

  // Live entries, for tests of the bounds.
  size_t pendingCount() const;
  size_t grantCount() const;

 private:
  struct Pending {
    std::string requester;
    std::deque<Clock::time_point> sent;  // requests not yet answered, oldest first
  };
  struct Grant {
    std::string a;
    std::string b;
    Clock::time_point expires;
  };

  bool pendingLocked(std::string_view requester, std::string_view target, Clock::time_point now);
  Grant* findGrantLocked(std::string_view a, std::string_view b, Clock::time_point now);
  void addPendingLocked(std::string_view requester, std::string_view target, Clock::time_point now);
  void addGrantLocked(std::string_view a, std::string_view b, Clock::time_point now);
  void erasePendingLocked(const std::string& key);
  void eraseGrantLocked(const std::string& key);
  void pruneLocked(Clock::time_point now);

  mutable std::mutex mu_;
  KeyMap<Pending> pending_;                     // by "requester>target"
  KeyMap<std::vector<std::string>> pendingOf_;  // requester -> keys of its pending requests
  KeyMap<Grant> grants_;                        // by "lower|higher" of the two device IDs
  KeyMap<std::vector<std::string>> grantsOf_;   // device -> keys of its grants
  Clock::time_point lastPrune_{};
};

}  // namespace velmor::server
