/*
 * Tests PasswordGuard with explicit time points instead of a running clock, so every wait can be
 * checked to the second. check() answers with a Refusal or nothing, recordFailure() returns a
 * FailureReport, and lastReport() gives the most recent report still inside its window. Two rules
 * are tested. One is a per-requester backoff that starts at the third failure and doubles. The
 * other is a suspension for everyone once failures from all requesters together reach a count
 * within an hour.
 */
#include "app/internal/auth/password_guard.h"

#include <gtest/gtest.h>

namespace velmor::auth {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(PasswordGuard, ThreeFailuresStartABackoffThatDoublesUpToAnHour) {
  // The suspension threshold is raised to 1000 because this test records 2 + 8 = 10 failures,
  // which would otherwise reach the suspension count used in the later test.
  PasswordGuard g(GuardPolicy{.failuresBeforeSuspension = 1000});
  Clock::time_point now = t0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(g.check("A", now));
    g.recordFailure("A", now);
  }
  EXPECT_FALSE(g.check("A", now)) << "two failures cost nothing";

  // Each failure once the wait is over: 1, 2, 4, ... minutes, then an hour at most.
  const Clock::duration waits[] = {1min, 2min, 4min, 8min, 16min, 32min, 60min, 60min};
  for (const auto wait : waits) {
    g.recordFailure("A", now);
    // Refused until one second before the wait ends, free exactly at its end.
    auto r = g.check("A", now + wait - 1s);
    ASSERT_TRUE(r) << "after a wait of " << std::chrono::duration_cast<std::chrono::minutes>(wait).count();
    EXPECT_EQ(r->kind, Refusal::Kind::kBackoff);
    EXPECT_EQ(r->until, now + wait);
    EXPECT_FALSE(g.check("A", now + wait));
    EXPECT_FALSE(g.check("B", now)) << "another requester is not held back";
    // The next failure is recorded at the moment the previous wait ends.
    now += wait;
  }
}

TEST(PasswordGuard, SuccessForgivesTheRequester) {
  PasswordGuard g;
  // Three failures at once are enough for a backoff refusal.
  for (int i = 0; i < 3; ++i) g.recordFailure("A", t0);
  ASSERT_TRUE(g.check("A", t0));
  g.recordSuccess("A");
  EXPECT_FALSE(g.check("A", t0));
}

TEST(PasswordGuard, TenFailuresWithinAnHourFromAnyoneSuspendForFifteenMinutes) {
  PasswordGuard g;
  // Ten throwaway requesters, one guess each, spread over 50 minutes.
  FailureReport last;
  // R0 to R9 fail at 0, 5, ..., 45 minutes, so the tenth failure, at 45 minutes, triggers a
  // suspension until 60 minutes.
  for (int i = 0; i < 10; ++i) last = g.recordFailure("R" + std::to_string(i), t0 + i * 5min);
  const auto at = t0 + 45min;
  EXPECT_EQ(last.requester, "R9");
  EXPECT_EQ(last.failures, 10);
  ASSERT_TRUE(last.suspendedUntil);
  EXPECT_EQ(*last.suspendedUntil, at + 15min);

  // The suspension refuses a requester that never failed, and ends exactly 15 minutes after the
  // tenth failure.
  auto r = g.check("someone-new", at + 14min);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Refusal::Kind::kSuspended);
  EXPECT_FALSE(g.check("someone-new", at + 15min));

  // One minute later the report of that tenth failure can still be read.
  auto report = g.lastReport(at + 1min);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->failures, 10);
  EXPECT_EQ(report->requester, "R9");
}

TEST(PasswordGuard, FailuresOlderThanAnHourDoNotCount) {
  PasswordGuard g;
  for (int i = 0; i < 9; ++i) g.recordFailure("R" + std::to_string(i), t0);
  // At 61 minutes the nine failures at t0 are over an hour old, so the count restarts at 1 and
  // nothing is suspended.
  auto report = g.recordFailure("late", t0 + 61min);
  EXPECT_EQ(report.failures, 1);
  EXPECT_FALSE(report.suspendedUntil);
  EXPECT_FALSE(g.check("other", t0 + 61min));
  // At 130 minutes the last failure, at 61 minutes, is 69 minutes old, so there is no report.
  EXPECT_FALSE(g.lastReport(t0 + 130min)) << "nothing recent to tell";
}

}  // namespace
}  // namespace velmor::auth
