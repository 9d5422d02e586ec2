/*
 * Table-driven checks of chromiumFlags. Our feature-disable flag and our autoplay flag are
 * appended to the caller's string. The feature name is merged into an existing --disable-features
 * list, nothing already present is added twice, and a caller's own autoplay policy is kept.
 */
#include "app/shell/engine_environment.h"

#include <gtest/gtest.h>

namespace velmor::shell {
namespace {

// Each case gives the caller's existing flags and the exact string expected back, including flag
// order and single spaces.
TEST(ChromiumFlags, AddsOursAndKeepsTheCallers) {
  struct Case {
    const char* existing;
    const char* expected;
  };
  const Case cases[] = {
      {"", "--disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=no-user-gesture-required"},
      {"--allow-loopback-in-peer-connection",
       "--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns "
       "--autoplay-policy=no-user-gesture-required"},
      // Chromium honours only the last --disable-features, so ours joins the caller's list.
      {"--disable-features=Foo,Bar",
       "--disable-features=Foo,Bar,WebRtcHideLocalIpsWithMdns --autoplay-policy=no-user-gesture-required"},
      {"--disable-features=",
       "--disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=no-user-gesture-required"},
      // Already there: nothing doubles; the caller's autoplay policy stays.
      {"--disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=user-gesture-required",
       "--disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=user-gesture-required"},
  };
  // The existing flags are streamed with each failure, so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(chromiumFlags(c.existing), c.expected) << c.existing;
}

// Feeding the output back in must change nothing, so the flags can be applied more than once
// without growing.
TEST(ChromiumFlags, IsIdempotent) {
  const std::string once = chromiumFlags("--foo");
  EXPECT_EQ(chromiumFlags(once), once);
}

}  // namespace
}  // namespace velmor::shell
