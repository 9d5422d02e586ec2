#include "app/internal/gst/ice_uris.h"

#include <gtest/gtest.h>

namespace velmor::gst {
namespace {

TEST(IceUris, TakesTheFirstStunServerAndEveryTurnServerWithEncodedCredentials) {
  auto r = toIceUris({
      {{"stun:stun.example.org:3478", "stun:second.example.org"}, "", ""},
      {{"turn:turn.example.org?transport=udp", "turns:turn.example.org:443"}, "u:1", "p@ss"},
      {{"turn:relay.example.org:3478?transport=udp"}, "1700000000:dev@x", "p/w+d:"},
      {{"turn:[2001:db8::1]:3478"}, "", ""},
  });
  ASSERT_TRUE(r) << r.errorText();
  EXPECT_EQ(r->stunServer, "stun://stun.example.org:3478");
  EXPECT_EQ(r->ignored, std::vector<std::string>{"stun:second.example.org"});
  EXPECT_EQ(r->turnServers,
            (std::vector<std::string>{
                "turn://u%3A1:p%40ss@turn.example.org:3478?transport=udp",
                "turns://u%3A1:p%40ss@turn.example.org:443",
                "turn://1700000000%3Adev%40x:p%2Fw%2Bd%3A@relay.example.org:3478?transport=udp",
                "turn://[2001:db8::1]:3478"}));
}

TEST(IceUris, AnEmptyListGivesNoServers) {
  auto none = toIceUris({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->stunServer.empty()) << "no public server may be added behind the caller's back";
  EXPECT_TRUE(none->turnServers.empty());
  EXPECT_TRUE(none->ignored.empty());
}

TEST(IceUris, RejectsUrlsThatAreNotStunOrTurn) {
  for (const char* url : {"http://relay.example.org", "http://example.org", "stun:", "relay.example.org:3478",
                          "turn://u:p@host:1", "turn:user@host", "stun:host/path", ":host", ""}) {
    auto r = toIceUris({{{url}, "", ""}});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.errorText(), std::string("invalid ICE server URL \"") + url + "\"");
  }
}

TEST(IceUris, DefaultsThePortBySchemeAndReadsTheUriForm) {
  auto r = toIceUris({{{"stun:stun.example.org"}, "", ""},
                      {{"TURN://[2001:db8::1]", "turns:relay.example.org", "turn:[::1]:3479"}, "", ""}});
  ASSERT_TRUE(r) << r.errorText();
  EXPECT_EQ(r->stunServer, "stun://stun.example.org:3478");
  EXPECT_EQ(r->turnServers,
            (std::vector<std::string>{"turn://[2001:db8::1]:3478", "turns://relay.example.org:5349",
                                      "turn://[::1]:3479"}));
}

TEST(IceUris, UsesASecureStunServerAsPlainStun) {
  auto r = toIceUris({{{"stuns:stun.example.org", "stun:later.example.org"}, "", ""}});
  ASSERT_TRUE(r) << r.errorText();
  EXPECT_EQ(r->stunServer, "stun://stun.example.org:5349");
  EXPECT_EQ(r->ignored, std::vector<std::string>{"stun:later.example.org"});
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percentEncode("a:b@c/d e%"), "a%3Ab%40c%2Fd%20e%25");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percentEncode(""), "");
}

TEST(WithoutCredentials, DropsWhatComesBeforeTheAt) {
  EXPECT_EQ(withoutCredentials("turn://u%3A1:p%40ss@relay.example.org:3478?transport=udp"),
            "turn://relay.example.org:3478?transport=udp");
  EXPECT_EQ(withoutCredentials("turns://relay.example.org:5349"), "turns://relay.example.org:5349");
}

}  // namespace
}  // namespace velmor::gst
