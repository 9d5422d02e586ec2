/*
 * Tests the health-probe helpers against loopback peers: an HTTP responder that answers with a
 * fixed status, a Blackhole that never replies, and a closed port. The tests cover which part of a
 * URL becomes the display name, which results count as reachable, the latency bounds, the -1 start
 * value, cancellation, and how probeAllServers keeps list order and sets the current and connected
 * flags by exact string match.
 */
#include "app/internal/signaling/probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/signaling/support/scripted_ws_server.h"

namespace velmor::signaling {
namespace {

using namespace std::chrono_literals;
using testing::Blackhole;
using testing::closedPort;
using testing::HttpResponder;

TEST(HostFromURL, StripsOnlyHttpSchemesAndCutsAtTheFirstSlash) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://host:8443/path", "host:8443"},
      {"http://host/a/b", "host"},
      {"https://sig.example.com", "sig.example.com"},
      {"wss://x", "wss:"},
      {"ws://x:1/y", "ws:"},
      {"host:9/p", "host:9"},
      {"https://http://inner/x", "inner"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostFromURL(c.in), c.want) << c.in;
}

// A 404 still counts as reachable. Trailing slashes on the base URL do not change the request: all
// three probes send "HEAD /healthz". endpoint keeps the URL as given, while name is only
// host:port.
TEST(ProbeServer, AnyAnswerCountsIncluding404) {
  HttpResponder notFound(404);
  for (const std::string& url : {notFound.url(), notFound.url() + "/", notFound.url() + "///"}) {
    const auto r = probeServer(std::stop_token{}, url);
    EXPECT_TRUE(r.reachable) << url;
    EXPECT_GE(r.latencyMs, 0) << url;
    EXPECT_LT(r.latencyMs, 3000) << url;
    EXPECT_EQ(r.endpoint, url);
    EXPECT_EQ(r.name, "127.0.0.1:" + std::to_string(notFound.port()));
  }
  EXPECT_EQ(notFound.requests(), (std::vector<std::string>(3, "HEAD /healthz")));
}

// On failure, latencyMs stays at its start value of -1. An empty URL also leaves name empty.
TEST(ProbeServer, UnreachableOrEmptyKeepsTheStartValues) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
  auto r = probeServer(std::stop_token{}, dead);
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.latencyMs, -1);
  EXPECT_EQ(r.endpoint, dead);

  r = probeServer(std::stop_token{}, "");
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.latencyMs, -1);
  EXPECT_EQ(r.name, "");
}

// The Blackhole lets the TCP connect succeed but never answers. An uncancelled probe therefore
// runs to its limit, about 3 s (accepted between 2.9 and 4.5 s).
TEST(ProbeServer, APeerThatNeverAnswersEndsAtTheLimitOrOnCancellation) {
  Blackhole hole;
  const std::string url = "http://127.0.0.1:" + std::to_string(hole.port());

  auto t0 = std::chrono::steady_clock::now();
  auto r = probeServer(std::stop_token{}, url);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.latencyMs, -1);
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms);

  // Stopping the scope after 100 ms must end the same probe well under 1 s.
  std::stop_source scope;
  std::jthread cancel([&] {
    std::this_thread::sleep_for(100ms);
    scope.request_stop();
  });
  t0 = std::chrono::steady_clock::now();
  r = probeServer(scope.get_token(), url);
  took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.reachable);
  EXPECT_LT(took, 1s);
}

TEST(GetCurrentServer, ProbesTheCurrentEntryOrAnswersNoServer) {
  // An empty current URL yields the placeholder name "—" with every flag false. This holds even
  // when `connected` is true.
  auto none = getCurrentServer(std::stop_token{}, "", true);
  EXPECT_EQ(
      toJson(none).dump(),
      R"({"name":"—","endpoint":"","latencyMs":-1,"isAvailable":false,"isCurrent":false,"isConnected":false})");

  HttpResponder ok(200);
  // isCurrent is always true for the probed entry. isConnected simply reflects the argument.
  for (bool connected : {true, false}) {
    auto s = getCurrentServer(std::stop_token{}, ok.url(), connected);
    EXPECT_EQ(s.name, "127.0.0.1:" + std::to_string(ok.port()));
    EXPECT_EQ(s.endpoint, ok.url());
    EXPECT_GE(s.latencyMs, 0);
    EXPECT_TRUE(s.isAvailable);
    EXPECT_TRUE(s.isCurrent);
    EXPECT_EQ(s.isConnected, connected);
  }
}

TEST(ProbeAllServers, ResultsInListOrderWithCurrentAndConnectedFlags) {
  HttpResponder a(200), c(404);
  Blackhole silent;
  const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::string hung = "http://127.0.0.1:" + std::to_string(silent.port());
  // The list mixes a 404 peer, a closed port, the current peer and a silent peer, so each result
  // kind appears once in a known position.
  const std::vector<std::string> urls{c.url(), dead, a.url(), hung};

  const auto t0 = std::chrono::steady_clock::now();
  auto all = probeAllServers(std::stop_token{}, urls, a.url(), true);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(all[i].endpoint, urls[i]);
  EXPECT_TRUE(all[0].isAvailable);
  EXPECT_FALSE(all[1].isAvailable);
  EXPECT_EQ(all[1].latencyMs, -1);
  EXPECT_TRUE(all[2].isAvailable);
  EXPECT_FALSE(all[3].isAvailable);
  EXPECT_EQ(all[3].latencyMs, -1);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Only index 2, whose URL equals the current one, is current. Since connected was true, it is
    // also the only connected entry.
    EXPECT_EQ(all[i].isCurrent, i == 2) << i;
    EXPECT_EQ(all[i].isConnected, i == 2) << i;
  }
  // In parallel: the one silent peer's 3 s bound the whole call.
  EXPECT_LT(took, 4500ms);

  // Not connected: no entry is connected; a current entry that differs by a trailing "/" is not current.
  all = probeAllServers(std::stop_token{}, {a.url(), c.url()}, a.url() + "/", false);
  EXPECT_FALSE(all[0].isCurrent);
  EXPECT_FALSE(all[0].isConnected);
  EXPECT_FALSE(all[1].isConnected);
}

}  // namespace
}  // namespace velmor::signaling
