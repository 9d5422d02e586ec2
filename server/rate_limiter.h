// Abuse limits of the signalling relay. Callers pass the time so tests can drive the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmor::server {

using Clock = std::chrono::steady_clock;

// Classic token bucket: `burst` tokens, refilled at `perSecond`.
class TokenBucket {
 public:
  TokenBucket(double perSecond, double burst, Clock::time_point now)
      : perSecond_(perSecond), burst_(burst), tokens_(burst), last_(now) {}
  bool take(Clock::time_point now);
  // True once the bucket has refilled completely, so forgetting it changes nothing.
  bool full(Clock::time_point now) const;

 private:
  double perSecond_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

// One token bucket per device, shared by all of the device's connections so reconnecting does not reset it.
class DeviceRateLimiter {
 public:
  // perSecond 0 turns the limit off.
  DeviceRateLimiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}
  bool allow(std::string_view deviceId, Clock::time_point now);

 private:
  void pruneLocked(Clock::time_point now);

  const double perSecond_;
  const double burst_;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, TokenBucket, Hash, std::equal_to<>> buckets_;
  Clock::time_point lastPrune_{};
};

// At most `limit` events per key in any `window`. Used for connect-requests, where each attempt may carry
// an unattended-access password guess.
class SlidingWindowLimiter {
 public:
  SlidingWindowLimiter(size_t limit, Clock::duration window) : limit_(limit), window_(window) {}
  // Records the event and says whether it is within the limit; refused events are not recorded.
  bool allow(const std::string& key, Clock::time_point now);

 private:
  void pruneLocked(Clock::time_point now);

  const size_t limit_;
  const Clock::duration window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  Clock::time_point lastPrune_{};
};

// The connect-request limits: per (requester, target) pair, and per target across all requesters so that
// many freshly registered devices cannot share the guessing.
class ConnectRequestLimiter {
 public:
  static constexpr size_t kPerPair = 6;
  static constexpr size_t kPerTarget = 30;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  bool allow(std::string_view requester, std::string_view target, Clock::time_point now);

 private:
  SlidingWindowLimiter pairs_{kPerPair, kWindow};
  SlidingWindowLimiter targets_{kPerTarget, kWindow};
};

}  // namespace velmor::server
