/*
 * Tests the exact JSON line the log formatter writes and the default level threshold, and
 * round-trips Base64 and hex encoding along with inputs each must reject.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace velmor {
namespace {

TEST(Log, FormatKeepsKeyOrderAndFractionalTime) {
  using namespace std::chrono;
  // Nanosecond precision makes all nine fractional digits appear in the formatted time.
  const auto t = sys_days{2026y / 12 / 15} + 12h + 45min + 26s + 123456789ns;
  const std::string line =
      log::format(t, log::Level::kInfo, "ws reconnecting",
                  {{"attempt", 3}, {"url", "http://a"}, {"delay", log::ns(2s)}, {"err", "dial: x"}});
  EXPECT_EQ(line,
            "{\"time\":\"2026-12-15T12:45:26.123456789Z\",\"level\":\"INFO\",\"msg\":\"ws reconnecting\","
            "\"attempt\":3,\"url\":\"http://a\",\"delay\":2000000000,\"err\":\"dial: x\"}\n");
}

TEST(Log, DebugIsBelowTheMinimum) {
  // Under the threshold in effect when the test runs, debug is off and info is on.
  EXPECT_FALSE(log::enabled(log::Level::kDebug));
  EXPECT_TRUE(log::enabled(log::Level::kInfo));
}

TEST(Encoding, Base64AndHexRoundTrip) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::string b = base64Encode(s);
    auto back = base64Decode(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // "abc" lacks its padding character; below, "0g" holds a non-hex digit and "abc" an odd number
  // of digits.
  EXPECT_FALSE(base64Decode("abc"));
  EXPECT_EQ(hexEncode(std::vector<uint8_t>{0x00, 0xab}), "00ab");
  EXPECT_FALSE(hexDecode("0g"));
  EXPECT_FALSE(hexDecode("abc"));
}

}  // namespace
}  // namespace velmor
