#include "app/shell/double_click_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Feeds clicks at the given times and returns which of them counted as double clicks.
std::vector<bool> clicksAt(const std::vector<nanoseconds>& times) {
  size_t next = 0;
  DoubleClickDetector detector([&] { return times[next]; });
  std::vector<bool> out;
  for (; next < times.size(); ++next) out.push_back(detector.click());
  return out;
}

TEST(DoubleClickDetector, IntervalRule) {
  const nanoseconds t0 = milliseconds(10'000);
  struct Case {
    const char* name;
    nanoseconds gap;
    bool isDouble;
  };
  const Case cases[] = {
      {"399 ms", milliseconds(399), true},    {"399 999 999 ns", nanoseconds(399'999'999), true},
      {"400 ms", milliseconds(400), false},   {"1 s", milliseconds(1000), false},
      {"same instant", nanoseconds(0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clicksAt({t0, t0 + c.gap}), (std::vector<bool>{false, c.isDouble})) << c.name;
  }
}

TEST(DoubleClickDetector, FirstClickIsNeverADoubleClick) {
  // Even at the clock's origin, where a zero "last click" would look recent.
  EXPECT_EQ(clicksAt({nanoseconds(0)}), std::vector<bool>{false});
}

TEST(DoubleClickDetector, ThirdClickPairsWithTheSecond) {
  const nanoseconds t0 = milliseconds(5'000);
  EXPECT_EQ(clicksAt({t0, t0 + milliseconds(100), t0 + milliseconds(150)}),
            (std::vector<bool>{false, true, true}));
  // A slow third click after a double click starts over.
  EXPECT_EQ(clicksAt({t0, t0 + milliseconds(100), t0 + milliseconds(600), t0 + milliseconds(700)}),
            (std::vector<bool>{false, true, false, true}));
}

TEST(DoubleClickDetector, RealClockCountsTwoQuickClicks) {
  DoubleClickDetector detector;
  EXPECT_FALSE(detector.click());
  EXPECT_TRUE(detector.click());
}

}  // namespace
}  // namespace velmor::shell
