#include "server/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace velmor::server {
namespace {

// A sweep starts at most this often; between sweeps idle entries only cost memory.
constexpr Clock::duration kPruneEvery = std::chrono::seconds(30);
// A full table is swept whole again at most this often, so a flood of new keys does not turn every
// look-up into a sweep. It is swept at once because the new key's place depends on it.
constexpr Clock::duration kPruneWhenFullEvery = std::chrono::seconds(1);
// Entries a running sweep looks at per look-up: a pass over the table takes a few look-ups per entry,
// each a fraction of a microsecond, instead of one pause of milliseconds for a large table.
constexpr size_t kSweepStep = 4;

// Sums of refills in floating point fall a hair short of whole tokens; that is not a missing token.
constexpr double kSlack = 1e-9;

bool duePrune(Clock::time_point now, Clock::time_point last, bool full) {
  return now - last >= (full ? kPruneWhenFullEvery : kPruneEvery);
}

}  // namespace

void TokenBucket::refill(Clock::time_point now) {
  if (now <= last_) return;
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(shape_.burst, tokens_ + elapsed * shape_.perSecond);
  last_ = now;
}

Clock::duration TokenBucket::wait(double cost, Clock::time_point now) {
  refill(now);
  if (tokens_ + kSlack >= cost) return Clock::duration::zero();
  if (cost > shape_.burst || shape_.perSecond <= 0) return Clock::duration::max();
  // Whole milliseconds, rounded up; the small allowance keeps the division's rounding noise from
  // adding one.
  const double ms = std::ceil((cost - tokens_) / shape_.perSecond * 1000 - 1e-6);
  return std::max<Clock::duration>(std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

bool TokenBucket::take(double cost, Clock::time_point now) {
  if (wait(cost, now) != Clock::duration::zero()) return false;
  tokens_ = std::max(0.0, tokens_ - cost);
  return true;
}

bool TokenBucket::full(Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  return tokens_ + elapsed * shape_.perSecond >= shape_.burst;
}

int64_t retrySeconds(Clock::duration wait) {
  // A wait that long means never; a day is as good an answer as any and stays a sane header.
  constexpr std::chrono::seconds kDay = std::chrono::hours(24);
  if (wait >= kDay) return kDay.count();
  return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
}

TokenBucket& BucketTable::at(std::string_view key, Clock::time_point now) {
  if (sweep_.running() &&
      sweep_.advance(buckets_, kSweepStep, [now](const TokenBucket& b) { return b.full(now); })) {
    if (overflow_ && overflow_->full(now)) overflow_.reset();
  }
  if (auto it = buckets_.find(key); it != buckets_.end()) return it->second;
  const bool full = buckets_.size() >= maxKeys_;
  if (full && duePrune(now, lastPrune_, true)) {
    prune(now);
  } else if (!sweep_.running() && duePrune(now, lastPrune_, false)) {
    lastPrune_ = now;
    sweep_.start(buckets_);
  }
  if (buckets_.size() >= maxKeys_) {
    if (!overflow_) overflow_.emplace(shape_, now);
    return *overflow_;
  }
  TokenBucket& bucket = buckets_.emplace(std::string(key), TokenBucket(shape_, now)).first->second;
  sweep_.inserted(buckets_);
  return bucket;
}

void BucketTable::prune(Clock::time_point now) {
  lastPrune_ = now;
  sweep_.stop();
  std::erase_if(buckets_, [now](const auto& kv) { return kv.second.full(now); });
  if (overflow_ && overflow_->full(now)) overflow_.reset();
}

Verdict KeyedRateLimiter::allow(std::string_view key, Clock::time_point now, double cost) {
  if (off_) return {};
  std::lock_guard lock(mu_);
  TokenBucket& bucket = buckets_.at(key, now);
  const Clock::duration wait = bucket.wait(cost, now);
  if (wait != Clock::duration::zero()) return Verdict{false, wait};
  bucket.take(cost, now);
  return {};
}

std::deque<Clock::time_point>& WindowTable::at(std::string_view key, Clock::time_point now) {
  if (sweep_.running()) {
    sweep_.advance(events_, kSweepStep, [&](const auto& times) { return idle(times, now); });
  }
  auto it = events_.find(key);
  if (it == events_.end()) {
    const bool full = events_.size() >= maxKeys_;
    if (full && duePrune(now, lastPrune_, true)) {
      prune(now);
    } else if (!sweep_.running() && duePrune(now, lastPrune_, false)) {
      lastPrune_ = now;
      sweep_.start(events_);
    }
    if (events_.size() >= maxKeys_) {
      it = events_.end();
    } else {
      it = events_.try_emplace(std::string(key)).first;
      sweep_.inserted(events_);
    }
  }
  auto& times = it == events_.end() ? overflow_ : it->second;
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
  return times;
}

Clock::duration WindowTable::wait(std::string_view key, Clock::time_point now) {
  if (limit_ == 0) return Clock::duration::zero();
  const auto& times = at(key, now);
  if (times.size() < limit_) return Clock::duration::zero();
  return times.front() + window_ - now;
}

void WindowTable::record(std::string_view key, Clock::time_point now) {
  if (limit_ == 0) return;
  at(key, now).push_back(now);
}

void WindowTable::prune(Clock::time_point now) {
  lastPrune_ = now;
  sweep_.stop();
  std::erase_if(events_, [&](const auto& kv) { return idle(kv.second, now); });
}

ConnectRequestLimiter::Decision ConnectRequestLimiter::allow(std::string_view requester,
                                                             std::string_view target,
                                                             std::string_view address,
                                                             Clock::time_point now) {
  const PairKey pair(requester, '>', target);
  const struct {
    WindowTable& table;
    std::string_view key;
    Limit limit;
  } checks[] = {{pairs_, pair, Limit::kPair},
                {requesters_, requester, Limit::kRequester},
                {addresses_, address, Limit::kAddress}};
  std::lock_guard lock(mu_);
  for (const auto& c : checks) {
    if (auto wait = c.table.wait(c.key, now); wait != Clock::duration::zero()) return {c.limit, wait};
  }
  for (const auto& c : checks) c.table.record(c.key, now);
  return {};
}

}  // namespace velmor::server
