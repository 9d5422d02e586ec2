// A peer that vanishes without closing (its process killed) is reported through onDisconnect once
// the ICE keepalives it no longer answers time out. Slow by nature: libnice checks every 25 s.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/webrtc/peer_pair.h"

namespace velmor::webrtc::testing {
namespace {

TEST(PeerLoss, KilledPeerIsReportedAsFailed) {
  PeerPair pair("agent");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  pair.remote->process().kill(SIGKILL);
  EXPECT_TRUE(waitUntil([&] { return pair.events.read([](auto& e) { return e.disconnects > 0; }); }, 90s));
  EXPECT_EQ(pair.events.read([](auto& e) { return e.disconnects; }), 1);
}

}  // namespace
}  // namespace velmor::webrtc::testing
