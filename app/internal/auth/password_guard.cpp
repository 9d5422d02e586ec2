/*
 * Keeps two brakes under one mutex. Each requester has a run of failures in a row that sets its
 * wait time, and a global deque of recent failure times triggers a suspension. Callers ask check
 * before trying a password, then report with recordFailure or recordSuccess. pruneLocked runs only
 * in recordFailure and lastReport, so check reads the stored times directly.
 */
#include "app/internal/auth/password_guard.h"

#include <algorithm>

namespace velmor::auth {
namespace {

// Requesters remembered at once; beyond this the quietest are forgotten first.
constexpr size_t kMaxRequesters = 4096;

}  // namespace

std::optional<Refusal> PasswordGuard::check(const std::string& requester, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A running suspension is reported before any requester's own wait.
  if (now < suspendedUntil_) return Refusal{Refusal::Kind::kSuspended, suspendedUntil_};
  auto it = requesters_.find(requester);
  if (it != requesters_.end() && now < it->second.waitUntil) {
    return Refusal{Refusal::Kind::kBackoff, it->second.waitUntil};
  }
  return std::nullopt;
}

FailureReport PasswordGuard::recordFailure(const std::string& requester, Clock::time_point now) {
  std::lock_guard lock(mu_);
  pruneLocked(now);
  Requester& r = requesters_[requester];
  ++r.failuresInARow;
  r.lastFailure = now;
  if (r.failuresInARow >= policy_.failuresBeforeBackoff) {
    // 1 min after the third failure, doubling with each one after it, up to the cap.
    const int doublings = std::min(r.failuresInARow - policy_.failuresBeforeBackoff, 30);
    // Defaults traced: failures 3, 4 and 5 give 1, 2 and 4 minutes. The 9th failure's 64 minutes
    // is held to the 60-minute cap.
    auto wait = policy_.firstBackoff * (int64_t{1} << doublings);
    r.waitUntil = now + std::min<Clock::duration>(wait, policy_.maxBackoff);
  }

  recentFailures_.push_back(now);
  // The count is taken before a suspension clears the deque, so the tenth failure still reports
  // 10.
  FailureReport report{requester, static_cast<int>(recentFailures_.size()), std::nullopt};
  if (static_cast<int>(recentFailures_.size()) >= policy_.failuresBeforeSuspension) {
    suspendedUntil_ = now + policy_.suspension;
    // A fresh count once the suspension ends: the next ten failures suspend again.
    recentFailures_.clear();
  }
  // Also true when an earlier suspension is still running, not only one started by this failure.
  if (now < suspendedUntil_) report.suspendedUntil = suspendedUntil_;
  last_ = report;
  return report;
}

void PasswordGuard::recordSuccess(const std::string& requester) {
  std::lock_guard lock(mu_);
  // Only this requester's streak is dropped; its earlier failures still count toward a suspension.
  requesters_.erase(requester);
}

std::optional<FailureReport> PasswordGuard::lastReport(Clock::time_point now) {
  std::lock_guard lock(mu_);
  pruneLocked(now);
  if (!last_) return std::nullopt;
  FailureReport r = *last_;
  if (now < suspendedUntil_) {
    r.suspendedUntil = suspendedUntil_;
    return r;
  }
  // With no recent failures and no suspension, the stored report is stale and is not shown.
  if (recentFailures_.empty()) return std::nullopt;
  r.failures = static_cast<int>(recentFailures_.size());
  r.suspendedUntil.reset();
  return r;
}

void PasswordGuard::pruneLocked(Clock::time_point now) {
  // A failure exactly suspensionWindow old is already dropped.
  while (!recentFailures_.empty() && now - recentFailures_.front() >= policy_.suspensionWindow) {
    recentFailures_.pop_front();
  }
  std::erase_if(requesters_, [&](const auto& kv) {
    return now >= kv.second.waitUntil && now - kv.second.lastFailure >= policy_.forgetAfter;
  });
  // Runs after the erase above, so the insertion in recordFailure leaves at most kMaxRequesters
  // entries. Each pass scans the whole map for the earliest last failure.
  while (requesters_.size() >= kMaxRequesters) {
    auto oldest = std::min_element(requesters_.begin(), requesters_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    requesters_.erase(oldest);
  }
}

}  // namespace velmor::auth
