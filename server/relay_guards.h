// The connect-request limits and byte budgets as the relay asks them. One instance keeps them in its own
// memory; the instances of a service share them in Redis (server/cluster), so a device cannot reset
// them by reconnecting elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/byte_budgets.h"
#include "server/rate_limiter.h"

namespace velmor::server {

class ConnectLimit {
 public:
  virtual ~ConnectLimit() = default;
  virtual ConnectRequestLimiter::Decision allow(std::string_view requester, std::string_view target,
                                                std::string_view address, Clock::time_point now) = 0;
};

class ByteLimit {
 public:
  virtual ~ByteLimit() = default;
  virtual ByteBudgets::Decision take(std::string_view from, std::string_view to, size_t bytes,
                                     Clock::time_point now) = 0;
};

class LocalConnectLimit final : public ConnectLimit {
 public:
  explicit LocalConnectLimit(ConnectLimits limits = {}) : limiter_(limits) {}
  ConnectRequestLimiter::Decision allow(std::string_view requester, std::string_view target,
                                        std::string_view address, Clock::time_point now) override {
    return limiter_.allow(requester, target, address, now);
  }

 private:
  ConnectRequestLimiter limiter_;
};

class LocalByteLimit final : public ByteLimit {
 public:
  ByteBudgets::Decision take(std::string_view from, std::string_view to, size_t bytes,
                             Clock::time_point now) override {
    return budgets_.take(from, to, bytes, now);
  }

 private:
  ByteBudgets budgets_;
};

}  // namespace velmor::server
