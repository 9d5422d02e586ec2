// Abuse limits of the relay and the REST endpoints. Callers pass the time so tests can drive the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/config.h"

namespace velmor::server {

using Clock = std::chrono::steady_clock;

// Lets maps keyed by std::string be searched with a std::string_view.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

// Classic token bucket: `burst` tokens, refilled at `perSecond`. It starts full.
class TokenBucket {
 public:
  TokenBucket(RateLimit shape, Clock::time_point now) : shape_(shape), tokens_(shape.burst), last_(now) {}
  // How long until `cost` tokens are there: zero when they are there now, Clock::duration::max() when
  // the bucket can never hold that many.
  Clock::duration wait(double cost, Clock::time_point now);
  // Takes `cost` tokens when they are there.
  bool take(double cost, Clock::time_point now);
  // True once the bucket has refilled completely, so forgetting it changes nothing.
  bool full(Clock::time_point now) const;

 private:
  void refill(Clock::time_point now);

  RateLimit shape_;
  double tokens_;
  Clock::time_point last_;
};

// What a limit answers: go ahead, or ask again after `retryAfter`.
struct Verdict {
  bool allowed = true;
  Clock::duration retryAfter{};
};

// `wait` as whole seconds for a Retry-After header or an error text: rounded up, at least 1.
int64_t retrySeconds(Clock::duration wait);

// Token buckets by key, for an owner that does the locking. A bucket that has refilled is forgotten.
// Past `maxKeys` live buckets, new keys share one overflow bucket: a flood of fresh keys (addresses,
// say) then costs no more memory and slows only keys that arrive during it.
class BucketTable {
 public:
  static constexpr size_t kDefaultMaxKeys = 100'000;

  explicit BucketTable(RateLimit shape, size_t maxKeys = kDefaultMaxKeys)
      : shape_(shape), maxKeys_(maxKeys) {}
  TokenBucket& at(std::string_view key, Clock::time_point now);
  size_t size() const { return buckets_.size(); }

 private:
  void prune(Clock::time_point now);

  const RateLimit shape_;
  const size_t maxKeys_;
  KeyMap<TokenBucket> buckets_;
  std::optional<TokenBucket> overflow_;
  Clock::time_point lastPrune_{};
};

// One token bucket per key (a device, a source address). A device's bucket is shared by all of its
// connections, so reconnecting does not refill it. Thread-safe.
class KeyedRateLimiter {
 public:
  explicit KeyedRateLimiter(RateLimit shape, size_t maxKeys = BucketTable::kDefaultMaxKeys)
      : buckets_(shape, maxKeys), off_(shape.off()) {}
  // Takes `cost` tokens from the key's bucket, or says how long until they are there.
  Verdict allow(std::string_view key, Clock::time_point now, double cost = 1);

 private:
  std::mutex mu_;
  BucketTable buckets_;
  const bool off_;
};

// At most `limit` events per key in any `window` (0: no limit), for an owner that does the locking.
// Past `maxKeys` live keys, new keys share one overflow window, as in BucketTable.
class WindowTable {
 public:
  WindowTable(size_t limit, Clock::duration window, size_t maxKeys = BucketTable::kDefaultMaxKeys)
      : limit_(limit), window_(window), maxKeys_(maxKeys) {}
  // Zero when one more event fits now; otherwise how long until the oldest one leaves the window.
  Clock::duration wait(std::string_view key, Clock::time_point now);
  void record(std::string_view key, Clock::time_point now);

 private:
  std::deque<Clock::time_point>& at(std::string_view key, Clock::time_point now);
  void prune(Clock::time_point now);

  const size_t limit_;
  const Clock::duration window_;
  const size_t maxKeys_;
  KeyMap<std::deque<Clock::time_point>> events_;
  std::deque<Clock::time_point> overflow_;
  Clock::time_point lastPrune_{};
};

// The connect-request limits. Each attempt may carry an unattended-access password guess, so a
// requester is held to a few per target and a few more across targets, and every device behind one
// address shares that address's allowance. Nothing is counted per target alone: throwaway identities
// could then use it up and lock the target's real operators out.
class ConnectRequestLimiter {
 public:
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  enum class Limit { kNone, kPair, kRequester, kAddress };
  struct Decision {
    Limit refusedBy = Limit::kNone;
    Clock::duration retryAfter{};
    bool allowed() const { return refusedBy == Limit::kNone; }
  };

  explicit ConnectRequestLimiter(ConnectLimits limits = {})
      : pairs_(limits.perPair, kWindow),
        requesters_(limits.perRequester, kWindow),
        addresses_(limits.perAddress, kWindow) {}
  // Counts the attempt against every limit when each has room. Otherwise counts nothing, so an
  // attempt one limit refuses does not use up the others, and names the limit that refused it.
  Decision allow(std::string_view requester, std::string_view target, std::string_view address,
                 Clock::time_point now);

 private:
  std::mutex mu_;
  WindowTable pairs_;
  WindowTable requesters_;
  WindowTable addresses_;
};

}  // namespace velmor::server
