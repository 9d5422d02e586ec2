// The scan over an injected browser: what it asks for and how services become entries.
#include <gtest/gtest.h>

#include <stop_token>

#include "app/internal/discovery/scan.h"
#include "tests/fakes/fake_mdns_browser.h"

namespace velmor::discovery {
namespace {

using namespace std::chrono_literals;
using platform::MdnsService;
using test::FakeMdnsBrowser;

// The fake answers with these two services in this order, and the scan must return one entry each
// at the same index. The second service has an empty address and a single TXT string.
TEST(ScanProxies, MapsEveryServiceInArrivalOrder) {
  FakeMdnsBrowser browser(std::vector<MdnsService>{
      {.name = "relay one",
       .host = "one.local",
       .port = 8443,
       .addrV4 = "192.0.2.1",
       .txt = {"proxy_id=p-1", "topology=mesh", "version=1.0", "fingerprint=AA", "features=h2,udp"}},
      {.name = "relay two", .host = "two.local", .port = 443, .addrV4 = "", .txt = {"proxy_id=p-2"}},
  });
  // A default-constructed stop_token can never be stopped, so the fake's whole answer comes back.
  auto r = scanProxies(browser, std::stop_token{});
  ASSERT_TRUE(r.ok()) << r.errorText();
  ASSERT_EQ(r->size(), 2u);
  const ProxyEntry& first = (*r)[0];
  EXPECT_EQ(first.proxyId, "p-1");
  EXPECT_EQ(first.topology, "mesh");
  EXPECT_EQ(first.version, "1.0");
  EXPECT_EQ(first.fingerprint, "AA");
  EXPECT_EQ(first.features, (std::vector<std::string>{"h2", "udp"}));
  EXPECT_EQ(first.host, "one.local");
  EXPECT_EQ(first.port, 8443);
  EXPECT_EQ(first.addrV4, "192.0.2.1");
  EXPECT_EQ((*r)[1].proxyId, "p-2");
  EXPECT_EQ((*r)[1].host, "two.local");
  EXPECT_EQ((*r)[1].port, 443);
  // An empty address is kept as an empty string; it is not dropped or filled in.
  EXPECT_EQ((*r)[1].addrV4, "");
}

// The fake keeps the last browse request, so the test can read the service type, domain, duration
// and stop token that scanProxies passed on.
TEST(ScanProxies, BrowsesTheProxyTypeForFiveSecondsUnderTheCallersScope) {
  FakeMdnsBrowser browser;
  std::stop_source scope;
  ASSERT_TRUE(scanProxies(browser, scope.get_token()).ok());
  const auto asked = browser.lastRequest();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->type, "_zpq-proxy._tcp");
  EXPECT_EQ(asked->domain, "local.");
  EXPECT_EQ(asked->duration, 5s);
  // The fixed 5 s must also stay within kScanLimit.
  EXPECT_LE(asked->duration, kScanLimit);
  // Ending the caller's scope must reach the browse, or a cancelled scan would run its full time.
  EXPECT_FALSE(asked->st.stop_requested());
  // The stop is requested after the call has returned and still shows on the recorded token, so
  // that token shares the caller's stop state.
  scope.request_stop();
  EXPECT_TRUE(asked->st.stop_requested());
}

// browseProxies takes the duration that scanProxies fixes, and it returns the browser's answer
// unchanged: an empty list stays ok, and an error keeps its exact text.
TEST(ScanProxies, PassesTheBrowsersAnswerOn) {
  struct Case {
    const char* name;
    Result<std::vector<MdnsService>> answer;
    std::string error;  // "" = an empty list
  } cases[] = {
      {"no daemon", std::vector<MdnsService>{}, ""},
      {"browse failed", Error{"mdns: browse: Invalid service type"}, "mdns: browse: Invalid service type"},
  };
  for (auto& c : cases) {
    FakeMdnsBrowser browser(c.answer);
    auto r = browseProxies(browser, std::stop_token{}, 100ms);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.errorText();
      EXPECT_TRUE(r->empty()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.errorText(), c.error) << c.name;
    }
    // The 100 ms reaches the browser in both cases, the failing one included.
    EXPECT_EQ(browser.lastRequest()->duration, 100ms) << c.name;
  }
}

}  // namespace
}  // namespace velmor::discovery
