// Byte budgets of relayed signalling messages, per sender and per (sender, receiver) pair.
//
// A receiver's send queue holds at most 4 MiB, and a receiver whose queue overflows is disconnected as
// a slow reader. Without a budget one sender with an accepted session could fill a victim's queue in a
// second and knock it offline. A pair's budget lets through a burst far below the queue cap (a whole
// session set-up, offers, answers and every candidate of both peer connections, is a few tens of KB)
// and then what a 512 kbit/s link can read: a receiver that reads at least that fast never holds more
// than the burst from one sender, and one that reads nothing stays connected for a minute before the
// queue cap or the ping timeout ends it. The sender's budget across all receivers bounds what one
// device makes the server send in all.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "server/rate_limiter.h"

namespace velmor::server {

class ByteBudgets {
 public:
  static constexpr RateLimit kPerPair{64.0 * 1024, 256.0 * 1024};
  static constexpr RateLimit kPerSender{256.0 * 1024, 1024.0 * 1024};

  enum class Limit { kNone, kPair, kSender };
  struct Decision {
    Limit refusedBy = Limit::kNone;
    Clock::duration retryAfter{};
    bool allowed() const { return refusedBy == Limit::kNone; }
  };

  explicit ByteBudgets(RateLimit perSender = kPerSender, RateLimit perPair = kPerPair)
      : senders_(perSender), pairs_(perPair) {}
  // Takes `bytes` from both the pair's and the sender's budget, or, when either falls short, from
  // neither.
  Decision take(std::string_view from, std::string_view to, size_t bytes, Clock::time_point now);

 private:
  std::mutex mu_;
  BucketTable senders_;
  BucketTable pairs_;
};

}  // namespace velmor::server
