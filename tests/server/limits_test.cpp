// The server's rate limits and byte budgets, driven by a synthetic clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/byte_budgets.h"
#include "server/rate_limiter.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// One call of a limit and what it should answer: allowed, or refused with this Retry-After.
struct Call {
  Clock::duration at;
  bool allowed;
  int64_t retrySeconds = 0;
  int times = 1;
};

TEST(KeyedRateLimiterTest, BucketsAllowTheBurstThenRefillAtTheRate) {
  struct Case {
    const char* name;
    RateLimit shape;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"registrations: 5 a minute, burst 10",
       {5.0 / 60, 10},
       {{0s, true, 0, 10},
        {0s, false, 12},
        {11s, false, 1},
        {12s, true},
        {12s, false, 12},
        {10min, true, 0, 10}}},
      {"presence: 1 a second, burst 10",
       {1, 10},
       {{0s, true, 0, 10}, {0s, false, 1}, {500ms, false, 1}, {1s, true}, {1s, false, 1}, {4s, true, 0, 3}}},
      {"messages: 200 a second, burst 400",
       {200, 400},
       {{0s, true, 0, 400}, {1ms, false, 1}, {50ms, true, 0, 10}, {50ms, false, 1}}},
      {"a zero rate turns the limit off", {0, 0}, {{0s, true, 0, 10000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedRateLimiter limiter(c.shape);
    for (const Call& call : c.calls) {
      for (int i = 0; i < call.times; ++i) {
        const Verdict v = limiter.allow("203.0.113.7", t0 + call.at);
        ASSERT_EQ(v.allowed, call.allowed) << "at " << call.at.count() << " call " << i;
        if (!v.allowed) {
          EXPECT_EQ(retrySeconds(v.retryAfter), call.retrySeconds);
        }
      }
    }
    // Every key has its own bucket.
    EXPECT_TRUE(limiter.allow("203.0.113.8", t0).allowed);
  }
}

TEST(KeyedRateLimiterTest, RetryAfterIsWholeSecondsRoundedUp) {
  const std::pair<Clock::duration, int64_t> cases[] = {
      {1ns, 1}, {999ms, 1}, {1s, 1}, {1001ms, 2}, {12s, 12}, {Clock::duration::max(), 24 * 3600},
  };
  for (const auto& [wait, want] : cases) EXPECT_EQ(retrySeconds(wait), want) << wait.count();
}

TEST(KeyedRateLimiterTest, KeysPastTheTableSizeShareOneBucketUntilIdleOnesAreSwept) {
  KeyedRateLimiter limiter({1, 2}, 3);
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(limiter.allow(key, t0, 2).allowed) << key;
  // The table is full of buckets still refilling: "d" and "e" share the overflow bucket.
  EXPECT_TRUE(limiter.allow("d", t0, 2).allowed);
  EXPECT_FALSE(limiter.allow("e", t0, 1).allowed);
  // The keys that had a bucket keep it.
  EXPECT_FALSE(limiter.allow("a", t0, 1).allowed);
  // Once the old buckets have refilled they are forgotten, and new keys get their own again.
  EXPECT_TRUE(limiter.allow("e", t0 + 2s, 2).allowed);
  EXPECT_TRUE(limiter.allow("f", t0 + 2s, 2).allowed);
}

TEST(BucketTableTest, RefilledBucketsAreForgottenAFewAtEachLookUpNotAllAtOnce) {
  BucketTable table({0.05, 2});  // 40 s from empty to full
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(table.at("k" + std::to_string(i), t0).take(2, t0));
  ASSERT_EQ(table.size(), 100u);
  // Long after, every bucket has refilled. A new key starts a sweep that goes on with later look-ups.
  const auto later = t0 + 60s;
  table.at("new", later);
  table.at("new", later);
  EXPECT_GT(table.size(), 90u);
  for (int i = 0; i < 100; ++i) table.at("new", later);
  EXPECT_EQ(table.size(), 1u);
  // A bucket still refilling outlives the next sweep and keeps what it owes.
  ASSERT_TRUE(table.at("busy", later).take(2, later));
  const auto next = later + 31s;
  for (int i = 0; i < 100; ++i) table.at("other" + std::to_string(i), next);
  EXPECT_FALSE(table.at("busy", next).take(2, next));
  EXPECT_TRUE(table.at("busy", next).take(1, next));
}

TEST(PairKeyTest, KeysOfAnyLengthAreWhole) {
  const std::string longA(70, 'a'), longB(40, 'b');
  EXPECT_EQ(PairKey("123", '>', "456").view(), "123>456");
  EXPECT_EQ(PairKey(longA, '|', longB).view(), longA + "|" + longB);
}

TEST(ByteBudgetsTest, APairGetsItsBurstThenWhatItsRateRefills) {
  ByteBudgets budgets;
  constexpr size_t kMessage = 32768;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(budgets.take("111111111", "222222222", kMessage, t0).allowed()) << i;
  auto refused = budgets.take("111111111", "222222222", kMessage, t0);
  EXPECT_EQ(refused.refusedBy, ByteBudgets::Limit::kPair);
  EXPECT_EQ(retrySeconds(refused.retryAfter), 1);  // 32 KiB at 64 KiB/s
  // A small message passes on what 10 ms refilled; a large one again after half a second more.
  EXPECT_TRUE(budgets.take("111111111", "222222222", 300, t0 + 10ms).allowed());
  EXPECT_TRUE(budgets.take("111111111", "222222222", kMessage, t0 + 600ms).allowed());
  EXPECT_FALSE(budgets.take("111111111", "222222222", kMessage, t0 + 600ms).allowed());
  // The receiver is not blocked for others, and the sender may still reach someone else.
  EXPECT_TRUE(budgets.take("333333333", "222222222", kMessage, t0 + 600ms).allowed());
  EXPECT_TRUE(budgets.take("111111111", "444444444", kMessage, t0 + 600ms).allowed());
}

TEST(ByteBudgetsTest, ASenderAcrossAllReceiversIsHeldToItsOwnBudget) {
  ByteBudgets budgets;
  const size_t pairBurst = static_cast<size_t>(ByteBudgets::kPerPair.burst);
  const std::vector<std::string> receivers = {"200000001", "200000002", "200000003", "200000004"};
  for (const auto& to : receivers) ASSERT_TRUE(budgets.take("111111111", to, pairBurst, t0).allowed()) << to;
  // Four full pair bursts are the sender's whole burst: a fifth receiver gets nothing more.
  const auto refused = budgets.take("111111111", "200000005", 1000, t0);
  EXPECT_EQ(refused.refusedBy, ByteBudgets::Limit::kSender);
  // A refusal takes nothing from the pair: that pair's whole burst is still there later.
  EXPECT_TRUE(budgets.take("111111111", "200000005", pairBurst, t0 + 1s).allowed());
}

struct Attempt {
  std::string requester;
  std::string target;
  std::string address;
  Clock::duration at;
  ConnectRequestLimiter::Limit refusedBy;
};

using Limit = ConnectRequestLimiter::Limit;

// `n` requests from `requester` at `address` at time `at`, to targets cycled from `targets`.
std::vector<Attempt> burst(const std::string& requester, const std::vector<std::string>& targets,
                           const std::string& address, int n, Clock::duration at, Limit refusedBy) {
  std::vector<Attempt> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.push_back({requester, targets[static_cast<size_t>(i) % targets.size()], address, at, refusedBy});
  }
  return out;
}

std::vector<Attempt> join(std::initializer_list<std::vector<Attempt>> parts) {
  std::vector<Attempt> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string device(int i) {
  return std::to_string(100000000 + i);
}

TEST(ConnectRequestLimiterTest, LimitsPerPairPerRequesterAndPerAddressButNotPerTarget) {
  const std::string T = "999999999";
  const std::vector<std::string> fourTargets = {"900000001", "900000002", "900000003", "900000004"};
  const std::vector<std::string> manyTargets = [] {
    std::vector<std::string> v;
    v.reserve(20);
    for (int i = 0; i < 20; ++i) v.push_back(std::to_string(800000000 + i));
    return v;
  }();
  std::vector<Attempt> thirtyIdentities;
  thirtyIdentities.reserve(30);
  for (int i = 0; i < 30; ++i) thirtyIdentities.push_back({device(i), T, "198.51.100.1", 1s, Limit::kNone});
  std::vector<Attempt> seventyFromOneAddress;
  seventyFromOneAddress.reserve(70);
  for (int i = 0; i < 70; ++i) {
    seventyFromOneAddress.push_back(
        {device(i), T, "198.51.100.1", 1s, i < 60 ? Limit::kNone : Limit::kAddress});
  }

  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
  };
  const Case cases[] = {
      {"six per pair in any minute, the window sliding",
       join({burst("111111111", {T}, "198.51.100.1", 6, 0s, Limit::kNone),
             burst("111111111", {T}, "198.51.100.1", 1, 59s, Limit::kPair),
             burst("111111111", {T}, "198.51.100.1", 6, 60s, Limit::kNone),
             burst("111111111", {T}, "198.51.100.1", 1, 61s, Limit::kPair)})},
      {"twenty per requester across targets",
       join({burst("111111111", manyTargets, "198.51.100.1", 20, 0s, Limit::kNone),
             burst("111111111", {T}, "198.51.100.1", 1, 30s, Limit::kRequester),
             burst("111111111", {T}, "198.51.100.1", 1, 60s, Limit::kNone)})},
      {"thirty throwaway identities asking one target leave room for its operator",
       join({thirtyIdentities, burst("222222222", {T}, "203.0.113.9", 1, 2s, Limit::kNone)})},
      {"sixty per address across its devices; another address is untouched",
       join({seventyFromOneAddress, burst("222222222", {T}, "203.0.113.9", 1, 2s, Limit::kNone)})},
      {"a refused attempt uses up no other limit",
       join({burst("111111111", {T}, "198.51.100.1", 6, 0s, Limit::kNone),
             burst("111111111", {T}, "198.51.100.1", 10, 1s, Limit::kPair),
             burst("111111111", fourTargets, "198.51.100.1", 14, 2s, Limit::kNone),
             burst("111111111", fourTargets, "198.51.100.1", 1, 3s, Limit::kRequester)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectRequestLimiter limiter;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      const Attempt& a = c.attempts[i];
      const auto d = limiter.allow(a.requester, a.target, a.address, t0 + a.at);
      ASSERT_EQ(d.refusedBy, a.refusedBy) << "attempt " << i << " " << a.requester << " -> " << a.target;
    }
  }
}

TEST(ConnectRequestLimiterTest, RetryAfterIsWhenTheOldestAttemptLeavesTheWindow) {
  ConnectRequestLimiter limiter;
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(limiter.allow("111111111", "999999999", "a", t0 + i * 5s).allowed());
  const auto d = limiter.allow("111111111", "999999999", "a", t0 + 40s);
  EXPECT_EQ(d.refusedBy, Limit::kPair);
  EXPECT_EQ(d.retryAfter, 20s);
}

TEST(ConnectRequestLimiterTest, ZeroTurnsALimitOff) {
  ConnectRequestLimiter limiter(ConnectLimits{0, 0, 0});
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.allow("111111111", "999999999", "a", t0).allowed());
}

}  // namespace
}  // namespace velmor::server
