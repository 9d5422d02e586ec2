// The relay's connect-request limits, byte budgets and session grants kept in Redis, so that they hold
// for a device wherever it is connected and whichever instance its peer uses. Each check is one script,
// atomic in Redis, and timed by Redis' clock so that instances need not agree on theirs. When Redis
// cannot be asked, messages are refused rather than let through unchecked.
#pragma once

#include <atomic>
#include <string>

#include "server/cluster/redis_link.h"
#include "server/config.h"
#include "server/relay_guards.h"
#include "server/session_grants.h"

namespace velmor::server::cluster {

class SharedConnectLimit final : public ConnectLimit {
 public:
  SharedConnectLimit(RedisLink& link, ConnectLimits limits, std::string instanceId)
      : link_(link), limits_(limits), instanceId_(std::move(instanceId)) {}
  ConnectRequestLimiter::Decision allow(std::string_view requester, std::string_view target,
                                        std::string_view address, Clock::time_point now) override;

 private:
  RedisLink& link_;
  const ConnectLimits limits_;
  const std::string instanceId_;
  std::atomic<uint64_t> serial_{0};  // makes each recorded attempt a distinct member
};

class SharedByteLimit final : public ByteLimit {
 public:
  explicit SharedByteLimit(RedisLink& link, RateLimit perSender = ByteBudgets::kPerSender,
                           RateLimit perPair = ByteBudgets::kPerPair)
      : link_(link), perSender_(perSender), perPair_(perPair) {}
  ByteBudgets::Decision take(std::string_view from, std::string_view to, size_t bytes,
                             Clock::time_point now) override;

 private:
  RedisLink& link_;
  const RateLimit perSender_;
  const RateLimit perPair_;
};

// The same rules as MemorySessionGrants, with Redis expiry in place of its sweeps.
class SharedSessionGrants final : public SessionGrants {
 public:
  SharedSessionGrants(RedisLink& link, std::string instanceId)
      : link_(link), instanceId_(std::move(instanceId)) {}
  bool allows(SessionStep step, std::string_view from, std::string_view to, Clock::time_point now) override;
  void record(SessionStep step, std::string_view from, std::string_view to, Clock::time_point now) override;

 private:
  RedisLink& link_;
  const std::string instanceId_;
  std::atomic<uint64_t> serial_{0};
};

}  // namespace velmor::server::cluster
