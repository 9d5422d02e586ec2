// The brakes on guessing the unattended password. One requester that keeps failing waits longer
// and longer between tries; many failures from anyone suspend unattended access for a while, so
// a list of passwords sprayed from many throwaway devices gets nowhere either.
//
// Thread-safe: requests are checked on the controller's thread, passwords on a session's.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmor::auth {

using Clock = std::chrono::steady_clock;

struct GuardPolicy {
  int failuresBeforeBackoff = 3;  // a requester's failures in a row before it has to wait
  Clock::duration firstBackoff = std::chrono::minutes(1);
  Clock::duration maxBackoff = std::chrono::hours(1);
  int failuresBeforeSuspension = 10;  // from anyone, within `suspensionWindow`
  Clock::duration suspensionWindow = std::chrono::hours(1);
  Clock::duration suspension = std::chrono::minutes(15);
  // A requester's failures in a row are forgotten after this long without another one.
  Clock::duration forgetAfter = std::chrono::hours(24);
};

// Why a request is turned away without a check, and until when.
struct Refusal {
  enum class Kind { kBackoff, kSuspended };
  Kind kind;
  Clock::time_point until;
};

// What the user is told after a failure.
struct FailureReport {
  std::string requester;
  int failures = 0;  // within the suspension window, from anyone
  std::optional<Clock::time_point> suspendedUntil;
};

class PasswordGuard {
 public:
  explicit PasswordGuard(GuardPolicy policy = {}) : policy_(policy) {}

  // Nothing when `requester` may try a password now.
  std::optional<Refusal> check(const std::string& requester, Clock::time_point now);
  FailureReport recordFailure(const std::string& requester, Clock::time_point now);
  // The requester knew the password: its failures are forgiven.
  void recordSuccess(const std::string& requester);
  // The latest failure report while failures are recent, for a UI that starts later.
  std::optional<FailureReport> lastReport(Clock::time_point now);

 private:
  struct Requester {
    int failuresInARow = 0;
    Clock::time_point lastFailure;
    Clock::time_point waitUntil;
  };
  void pruneLocked(Clock::time_point now);

  const GuardPolicy policy_;
  std::mutex mu_;
  std::unordered_map<std::string, Requester> requesters_;
  std::deque<Clock::time_point> recentFailures_;  // from anyone, oldest first
  Clock::time_point suspendedUntil_{};
  std::optional<FailureReport> last_;
};

}  // namespace velmor::auth
