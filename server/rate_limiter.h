// Abuse limits of the relay and the REST endpoints. Callers pass the time so tests can drive the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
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

// Walks a table a few entries at a time, forgetting those its owner says can go, so a table of many keys
// is never swept in one long pause that every request behind it waits out.
template <class Map>
class TableSweep {
 public:
  bool running() const { return running_; }
  void start(Map& map) {
    at_ = map.begin();
    buckets_ = map.bucket_count();
    running_ = true;
  }
  void stop() { running_ = false; }
  // After an insertion: a rehash leaves the position invalid, so the pass starts over.
  void inserted(Map& map) {
    if (running_ && map.bucket_count() != buckets_) start(map);
  }
  // Looks at up to `step` entries, erasing those `gone` accepts; true once the pass is through.
  template <class Gone>
  bool advance(Map& map, size_t step, Gone gone) {
    for (size_t i = 0; i < step && at_ != map.end(); ++i) {
      at_ = gone(at_->second) ? map.erase(at_) : std::next(at_);
    }
    if (at_ != map.end()) return false;
    running_ = false;
    return true;
  }

 private:
  typename Map::iterator at_{};
  size_t buckets_ = 0;
  bool running_ = false;
};

// What a limit answers: go ahead, or ask again after `retryAfter`.
struct Verdict {
  bool allowed = true;
  Clock::duration retryAfter{};
};

// `wait` as whole seconds for a Retry-After header or an error text: rounded up, at least 1.
int64_t retrySeconds(Clock::duration wait);

// Token buckets by key, for an owner that does the locking. A bucket that has refilled is forgotten, a
// few at each look-up while a sweep runs. Past `maxKeys` live buckets, new keys share one overflow bucket: a
// flood of fresh keys (addresses, say) then costs no more memory and slows only keys that arrive during it.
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
  TableSweep<KeyMap<TokenBucket>> sweep_;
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
  bool idle(const std::deque<Clock::time_point>& times, Clock::time_point now) const {
    return times.empty() || now - times.back() >= window_;
  }

  const size_t limit_;
  const Clock::duration window_;
  const size_t maxKeys_;
  KeyMap<std::deque<Clock::time_point>> events_;
  std::deque<Clock::time_point> overflow_;
  Clock::time_point lastPrune_{};
  TableSweep<KeyMap<std::deque<Clock::time_point>>> sweep_;
};

// "a", a separator and "b" as one key of a pair table. Device IDs are short, so the key of a look-up
// stays on the stack and a relayed message costs no allocation for it.
class PairKey {
 public:
  PairKey(std::string_view a, char separator, std::string_view b) : size_(a.size() + 1 + b.size()) {
    char* out = small_;
    if (size_ > sizeof small_) {
      large_.resize(size_);
      out = large_.data();
    }
    a.copy(out, a.size());
    out[a.size()] = separator;
    b.copy(out + a.size() + 1, b.size());
  }
  PairKey(const PairKey&) = delete;
  PairKey& operator=(const PairKey&) = delete;
  std::string_view view() const { return {large_.empty() ? small_ : large_.data(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  size_t size_;
  char small_[64];
  std::string large_;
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
