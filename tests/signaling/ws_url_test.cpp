#include "app/internal/signaling/ws_url.h"

#include <gtest/gtest.h>

namespace velmor::signaling {
namespace {

TEST(SignalingURL, RewritesSchemesAndAppendsThePath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://sig.example.com", "wss://sig.example.com/ws/signaling"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/signaling"},
      {"http://host/", "ws://host//ws/signaling"},
      {"wss://already", "wss://already/ws/signaling"},
      {"ws://plain:1", "ws://plain:1/ws/signaling"},
      // Only the first occurrence is replaced; text after it is kept as written.
      {"https://a/?next=https://b", "wss://a/?next=https://b/ws/signaling"},
      {"http://a/http://b", "ws://a/http://b/ws/signaling"},
      {"", "/ws/signaling"},
  };
  for (const auto& c : cases) EXPECT_EQ(signalingURL(c.in), c.want) << c.in;
}

TEST(ParseWsURL, SplitsWhatTheDialNeeds) {
  struct Case {
    const char* in;
    bool tls;
    const char* host;
    const char* port;
    const char* hostField;
    const char* target;
  } cases[] = {
      {"ws://127.0.0.1:9000/ws/signaling", false, "127.0.0.1", "9000", "127.0.0.1:9000", "/ws/signaling"},
      {"wss://sig.example.com/ws/signaling", true, "sig.example.com", "443", "sig.example.com",
       "/ws/signaling"},
      {"ws://h//ws/signaling", false, "h", "80", "h", "//ws/signaling"},
      {"ws://[::1]:7000/x", false, "::1", "7000", "[::1]:7000", "/x"},
      {"ws://h", false, "h", "80", "h", "/"},
      {"ws://h?q=1", false, "h", "80", "h", "/?q=1"},
  };
  for (const auto& c : cases) {
    auto ep = parseWsURL(c.in);
    ASSERT_TRUE(ep.ok()) << c.in << ": " << ep.errorText();
    EXPECT_EQ(ep->tls, c.tls) << c.in;
    EXPECT_EQ(ep->host, c.host) << c.in;
    EXPECT_EQ(ep->port, c.port) << c.in;
    EXPECT_EQ(ep->hostField, c.hostField) << c.in;
    EXPECT_EQ(ep->target, c.target) << c.in;
  }
}

TEST(ParseWsURL, RejectsWhatCannotBeDialled) {
  for (const char* bad : {"/ws/signaling", "ftp://h/ws/signaling", "ws:///x", "ws://h:notaport/x",
                          "ws://h:70000/", "ws://user@h/x", "ws://[::1/x"}) {
    auto ep = parseWsURL(bad);
    ASSERT_FALSE(ep.ok()) << bad;
    EXPECT_EQ(ep.errorText(), "malformed ws or wss URL") << bad;
  }
}

}  // namespace
}  // namespace velmor::signaling
