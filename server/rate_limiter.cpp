#include "server/rate_limiter.h"

#include <algorithm>

namespace velmor::server {
namespace {
// Maps are swept at most this often; between sweeps idle entries only cost memory.
constexpr Clock::duration kPruneEvery = std::chrono::seconds(30);
}  // namespace

bool TokenBucket::take(Clock::time_point now) {
  if (now > last_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * perSecond_);
    last_ = now;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool TokenBucket::full(Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  return tokens_ + elapsed * perSecond_ >= burst_;
}

bool DeviceRateLimiter::allow(std::string_view deviceId, Clock::time_point now) {
  if (perSecond_ <= 0) return true;
  std::lock_guard lock(mu_);
  if (now - lastPrune_ >= kPruneEvery) pruneLocked(now);
  auto it = buckets_.find(deviceId);
  if (it == buckets_.end())
    it = buckets_.emplace(std::string(deviceId), TokenBucket(perSecond_, burst_, now)).first;
  return it->second.take(now);
}

void DeviceRateLimiter::pruneLocked(Clock::time_point now) {
  lastPrune_ = now;
  std::erase_if(buckets_, [now](const auto& kv) { return kv.second.full(now); });
}

bool SlidingWindowLimiter::allow(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (now - lastPrune_ >= kPruneEvery) pruneLocked(now);
  auto& times = events_[key];
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
  if (times.size() >= limit_) return false;
  times.push_back(now);
  return true;
}

void SlidingWindowLimiter::pruneLocked(Clock::time_point now) {
  lastPrune_ = now;
  std::erase_if(events_,
                [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() >= window_; });
}

bool ConnectRequestLimiter::allow(std::string_view requester, std::string_view target,
                                  Clock::time_point now) {
  std::string pair;
  pair.reserve(requester.size() + target.size() + 1);
  pair.append(requester).append(1, '>').append(target);
  // Check the pair first so that one requester over its own limit does not use up the target's allowance.
  if (!pairs_.allow(pair, now)) return false;
  return targets_.allow(std::string(target), now);
}

}  // namespace velmor::server
