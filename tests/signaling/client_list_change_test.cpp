// A server list saved while the client is connected: the client leaves its server for the new
// list's first one at once, unless it is already there.
#include <gtest/gtest.h>

#include "app/internal/signaling/client.h"
#include "tests/signaling/client_test_util.h"
#include "tests/signaling/support/scripted_ws_server.h"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;

void keepRegistered(ScriptedConn& c) {
  if (acceptRegistration(c)) readUntilClosed(c);
}

TEST(ClientListChange, MovesToTheNewFirstServerAtOnceAndStaysWhenItIsAlreadyThere) {
  ScriptedWsServer a(keepRegistered);
  ScriptedWsServer b(keepRegistered);
  // Reconnect waits long enough that only the move itself can explain a prompt second connection.
  signaling::Client::Options o;
  o.sleeper = [](std::stop_token st, std::chrono::nanoseconds) { return sleepFor(st, 1h); };
  ClientHarness h({a.url()}, o);
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));

  // The first server stays first: the connection in use is kept.
  h.client.setServerURLs({a.url(), b.url()});
  EXPECT_EQ(h.client.currentURL(), a.url());

  h.client.setServerURLs({b.url(), a.url()});
  ASSERT_TRUE(h.rec.waitStatus(true, 2)) << "no registration on the new first server";
  EXPECT_EQ(h.rec.statuses(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(h.client.currentURL(), b.url());
  EXPECT_EQ(a.connections(), 1);
  EXPECT_EQ(b.connections(), 1);
}

TEST(ClientListChange, ANewListEndsAReconnectWait) {
  ScriptedWsServer good(keepRegistered);
  Recorder waits;
  signaling::Client::Options o;
  o.sleeper = [&waits](std::stop_token st, std::chrono::nanoseconds d) {
    waits.sleptFor(d);
    return sleepFor(st, 1h);
  };
  ClientHarness h({"http://127.0.0.1:" + std::to_string(closedPort())}, o);
  h.start();
  ASSERT_TRUE(waits.waitSleeps(1));
  h.client.setServerURLs({good.url()});
  ASSERT_TRUE(h.rec.waitStatus(true)) << "still waiting after the new list came in";
  EXPECT_EQ(good.connections(), 1);
}

}  // namespace
}  // namespace velmor::testing
