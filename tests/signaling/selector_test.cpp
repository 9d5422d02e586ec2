/*
 * Tests URLSelector's cycling over its list, its reset and replacement of the list, and
 * reconnectDelay's back-off schedule.
 */
#include "app/internal/signaling/selector.h"

#include <gtest/gtest.h>

#include "app/internal/signaling/reconnect_delay.h"

namespace velmor::signaling {
namespace {

// With three entries, three advances from "a" come back to "a". reset returns to the first entry
// from any position.
TEST(URLSelector, AdvanceWrapsAndResetReturnsToFirst) {
  URLSelector s({"a", "b", "c"});
  EXPECT_EQ(s.current(), "a");
  s.advance();
  EXPECT_EQ(s.current(), "b");
  s.advance();
  s.advance();
  EXPECT_EQ(s.current(), "a");
  s.advance();
  s.reset();
  EXPECT_EQ(s.current(), "a");
}

TEST(URLSelector, OneEntryStaysOnIt) {
  URLSelector s({"only"});
  s.advance();
  s.advance();
  EXPECT_EQ(s.current(), "only");
}

// An empty list acts like a single "" entry. Replacing the list with an empty one after advancing
// also lands on "".
TEST(URLSelector, EmptyListIsOneEmptyEntry) {
  URLSelector s(std::vector<std::string>{});
  EXPECT_EQ(s.current(), "");
  s.advance();
  EXPECT_EQ(s.current(), "");
  s.setURLs({"x", "y"});
  s.advance();
  s.setURLs({});
  EXPECT_EQ(s.current(), "");
}

TEST(URLSelector, SetURLsMovesToTheNewFirstEntry) {
  URLSelector s({"a", "b"});
  s.advance();
  s.setURLs({"n1", "n2", "n3"});
  EXPECT_EQ(s.current(), "n1");
  s.advance();
  EXPECT_EQ(s.current(), "n2");
}

// The delay in seconds doubles from 1 until 32 would pass the cap of 30. It stays at 30 for large
// attempt counts such as 1000.
TEST(ReconnectDelay, DoublesFromOneSecondThenStaysAtThirty) {
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(reconnectDelay(n).count(), expected[n]) << "attempt " << n;
  EXPECT_EQ(reconnectDelay(1000).count(), 30);
}

}  // namespace
}  // namespace velmor::signaling
