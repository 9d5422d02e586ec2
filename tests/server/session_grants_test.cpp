// Who may signal whom: requests, answers, grants and their ends, driven by a synthetic clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/session_grants.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using S = SessionStep;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// The operator, the agent it asks, and a stranger.
constexpr const char* O = "111111111";
constexpr const char* A = "222222222";
constexpr const char* X = "333333333";

// One message offered to the grants at `at`: whether it may pass. What passes is recorded as delivered.
struct Message {
  SessionStep step;
  const char* from;
  const char* to;
  Clock::duration at;
  bool passes;
};

const char* name(SessionStep s) {
  switch (s) {
    case S::kRequest:
      return "request";
    case S::kAccept:
      return "accept";
    case S::kRefuse:
      return "refuse";
    case S::kSignal:
      return "signal";
    case S::kDisconnect:
      return "disconnect";
  }
  return "?";
}

TEST(SessionGrantsTest, OnlyAnAcceptedRequestLetsSessionSignalsThrough) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
  };
  const Case cases[] = {
      {"a stranger may ask, and do nothing else",
       {{S::kSignal, X, A, 0s, false},
        {S::kDisconnect, X, A, 0s, false},
        {S::kAccept, X, A, 0s, false},
        {S::kRefuse, X, A, 0s, false},
        {S::kRequest, X, A, 0s, true}}},
      {"an acceptance grants the pair both ways, and no one else",
       {{S::kRequest, O, A, 0s, true},
        {S::kAccept, A, O, 5s, true},
        {S::kSignal, A, O, 6s, true},
        {S::kSignal, O, A, 6s, true},
        {S::kSignal, X, A, 6s, false},
        {S::kSignal, A, X, 6s, false}}},
      {"a forged acceptance grants nothing",
       {{S::kAccept, A, O, 0s, false}, {S::kSignal, A, O, 0s, false}, {S::kSignal, O, A, 0s, false}}},
      {"only the asked device answers",
       {{S::kRequest, O, A, 0s, true},
        {S::kAccept, O, A, 1s, false},
        {S::kAccept, X, O, 1s, false},
        {S::kSignal, O, A, 1s, false}}},
      {"an answer within 60 s finds the request",
       {{S::kRequest, O, A, 0s, true}, {S::kAccept, A, O, 59s, true}, {S::kSignal, A, O, 59s, true}}},
      {"an answer after 60 s finds none",
       {{S::kRequest, O, A, 0s, true}, {S::kAccept, A, O, 60s, false}, {S::kSignal, A, O, 60s, false}}},
      {"a refusal uses the request up",
       {{S::kRequest, O, A, 0s, true},
        {S::kRefuse, A, O, 1s, true},
        {S::kAccept, A, O, 2s, false},
        {S::kSignal, A, O, 2s, false}}},
      {"each request is answered once",
       {{S::kRequest, O, A, 0s, true},
        {S::kRequest, O, A, 1s, true},
        {S::kRefuse, A, O, 2s, true},
        {S::kAccept, A, O, 3s, true},
        {S::kAccept, A, O, 4s, false}}},
      {"an unused grant ends 10 minutes after the acceptance",
       {{S::kRequest, O, A, 0s, true}, {S::kAccept, A, O, 0s, true}, {S::kSignal, A, O, 10min, false}}},
      {"a used grant lasts while the pair signals, and 24 h of silence ends it",
       {{S::kRequest, O, A, 0s, true},
        {S::kAccept, A, O, 0s, true},
        {S::kSignal, A, O, 9min, true},
        {S::kSignal, O, A, 3h, true},  // the pages' video, long after the start
        {S::kSignal, A, O, 3h + 24h - 1s, true},
        {S::kSignal, O, A, 3h + 48h, false}}},
      {"a disconnect ends the grant",
       {{S::kRequest, O, A, 0s, true},
        {S::kAccept, A, O, 1s, true},
        {S::kSignal, A, O, 2s, true},
        {S::kDisconnect, O, A, 3s, true},
        {S::kSignal, A, O, 4s, false},
        {S::kDisconnect, A, O, 4s, false}}},
      {"an agent that could not start tells the requester, which ends the request",
       {{S::kRequest, O, A, 0s, true}, {S::kDisconnect, A, O, 1s, true}, {S::kAccept, A, O, 2s, false}}},
      {"a requester that gives up withdraws its request",
       {{S::kRequest, O, A, 0s, true}, {S::kDisconnect, O, A, 1s, true}, {S::kAccept, A, O, 2s, false}}},
      {"a new acceptance starts a new session with its own 10 minutes",
       {{S::kRequest, O, A, 0s, true},
        {S::kAccept, A, O, 0s, true},
        {S::kRequest, O, A, 8min + 30s, true},
        {S::kAccept, A, O, 9min, true},
        {S::kSignal, A, O, 18min, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySessionGrants grants;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const Message& m = c.messages[i];
      const bool passes = grants.allows(m.step, m.from, m.to, t0 + m.at);
      ASSERT_EQ(passes, m.passes) << "message " << i << ": " << name(m.step) << " " << m.from << " -> "
                                  << m.to;
      if (passes) grants.record(m.step, m.from, m.to, t0 + m.at);
    }
  }
}

std::string device(int i) {
  return std::to_string(500000000 + i);
}

void deliver(MemorySessionGrants& g, SessionStep step, const std::string& from, const std::string& to,
             Clock::time_point at) {
  ASSERT_TRUE(g.allows(step, from, to, at)) << from << " -> " << to;
  g.record(step, from, to, at);
}

TEST(SessionGrantsTest, ADeviceKeepsABoundedNumberOfGrantsTheLeastRecentGivingWay) {
  MemorySessionGrants grants;
  const int n = static_cast<int>(MemorySessionGrants::kMaxGrantsPerDevice) + 4;
  for (int i = 0; i < n; ++i) {
    const auto at = t0 + i * 1s;
    deliver(grants, S::kRequest, device(i), A, at);
    deliver(grants, S::kAccept, A, device(i), at);
    deliver(grants, S::kSignal, device(i), A, at);
  }
  EXPECT_EQ(grants.grantCount(), MemorySessionGrants::kMaxGrantsPerDevice);
  const auto later = t0 + 1min;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(grants.allows(S::kSignal, A, device(i), later), i >= 4) << i;
  }
}

TEST(SessionGrantsTest, ARequesterKeepsABoundedNumberOfPendingRequests) {
  MemorySessionGrants grants;
  const int n = static_cast<int>(MemorySessionGrants::kMaxPendingPerRequester) + 8;
  for (int i = 0; i < n; ++i) deliver(grants, S::kRequest, O, device(i), t0 + i * 100ms);
  EXPECT_EQ(grants.pendingCount(), MemorySessionGrants::kMaxPendingPerRequester);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(grants.allows(S::kAccept, device(i), O, t0 + 5s), i >= 8) << i;
  }
}

TEST(SessionGrantsTest, ExpiredRequestsAndGrantsAreSweptOut) {
  MemorySessionGrants grants;
  for (int i = 0; i < 50; ++i) {
    deliver(grants, S::kRequest, device(i), A, t0);
    deliver(grants, S::kRequest, device(i), O, t0);
    deliver(grants, S::kAccept, O, device(i), t0);
  }
  EXPECT_EQ(grants.grantCount(), 16u);  // the operator's share
  EXPECT_EQ(grants.pendingCount(), 50u);
  // Any look-up after the entries ended sweeps them, not just the ones it asks about.
  EXPECT_FALSE(grants.allows(S::kSignal, X, A, t0 + 11min));
  EXPECT_EQ(grants.pendingCount(), 0u);
  EXPECT_EQ(grants.grantCount(), 0u);
}

}  // namespace
}  // namespace velmor::server
