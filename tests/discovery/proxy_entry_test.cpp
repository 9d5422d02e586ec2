/*
 * Tests buildProxyEntry, which makes a ProxyEntry from a host, a port, an IPv4 address text and a
 * list of TXT strings, and toJson, which serialises that entry. Host, port and address are copied
 * as given. Only the known keys fill fields, read as "key=value". The table of edge cases fixes
 * how a key is parsed, repeated, matched and split. The JSON test fixes both the key names and
 * their order.
 */
#include "app/internal/discovery/proxy_entry.h"

#include <gtest/gtest.h>

namespace velmor::discovery {
namespace {

// "unrelated=zzz" has no field and is ignored without an error.
TEST(BuildProxyEntry, ReadsTheKnownTxtKeys) {
  auto e = buildProxyEntry("relay.local", 8443, "192.0.2.7",
                           {"proxy_id=p-1", "topology=mesh", "version=1.2.3", "fingerprint=AB:CD:EF",
                            "features=h2,udp,turn", "unrelated=zzz"});
  EXPECT_EQ(e.proxyId, "p-1");
  EXPECT_EQ(e.topology, "mesh");
  EXPECT_EQ(e.version, "1.2.3");
  EXPECT_EQ(e.fingerprint, "AB:CD:EF");
  EXPECT_EQ(e.features, (std::vector<std::string>{"h2", "udp", "turn"}));
  EXPECT_EQ(e.host, "relay.local");
  EXPECT_EQ(e.port, 8443);
  EXPECT_EQ(e.addrV4, "192.0.2.7");
}

// Each case passes host "h", port 1 and an empty address; only the three TXT-derived fields are
// checked. In the second case the bare "proxy_id" comes last, so it overrides "x" and proxyId ends
// up empty.
TEST(BuildProxyEntry, TxtEdgeCases) {
  struct Case {
    std::vector<std::string> txt;
    std::string proxyId;
    std::string fingerprint;
    // An absent features key leaves an empty vector. "features=" instead yields one empty piece,
    // {""}.
    std::vector<std::string> features;
  } cases[] = {
      // Split at the first "=" only: the value keeps later ones.
      {{"proxy_id=a=b", "fingerprint=sha256=xyz"}, "a=b", "sha256=xyz", {}},
      // A string without "=" is a key with an empty value.
      {{"proxy_id=x", "proxy_id"}, "", "", {}},
      // The last of a repeated key wins.
      {{"proxy_id=first", "proxy_id=second", "features=a", "features=b,c"}, "second", "", {"b", "c"}},
      // Every "," splits, empty pieces included.
      {{"features=a,,b,"}, "", "", {"a", "", "b", ""}},
      {{"features="}, "", "", {""}},
      // Keys are matched exactly.
      {{"Proxy_ID=nope", "proxy_id =nope", "=value"}, "", "", {}},
      {{}, "", "", {}},
  };
  for (const auto& c : cases) {
    auto e = buildProxyEntry("h", 1, "", c.txt);
    std::string label;
    // Joins the case's strings in brackets, for example "[features=a,,b,]", so a failure message
    // shows which case failed.
    for (const auto& t : c.txt) label += "[" + t + "]";
    EXPECT_EQ(e.proxyId, c.proxyId) << label;
    EXPECT_EQ(e.fingerprint, c.fingerprint) << label;
    EXPECT_EQ(e.features, c.features) << label;
  }
}

// nlohmann's default json would sort these keys alphabetically, so this expected text passes only
// if toJson keeps its insertion order. Empty fields still appear, with "" as their value.
TEST(ProxyEntryJson, UsesTheFieldNamesAsKeysInOrder) {
  auto e = buildProxyEntry("relay.local", 443, "", {"proxy_id=p", "features=x"});
  EXPECT_EQ(toJson(e).dump(),
            R"({"ProxyID":"p","Topology":"","Version":"","Fingerprint":"","Features":["x"],)"
            R"("Host":"relay.local","Port":443,"AddrV4":""})");
}

}  // namespace
}  // namespace velmor::discovery
