#include "app/internal/webrtc/ice_server.h"

#include <gtest/gtest.h>

namespace velmor::webrtc {
namespace {

using nlohmann::json;

TEST(ICEServerConfigJson, LeavesOutEmptyCredentialsAndRoundTrips) {
  const ICEServerConfig stun{{"stun:stun.example.org:19302"}, "", ""};
  EXPECT_EQ(json(stun).dump(), R"({"urls":["stun:stun.example.org:19302"]})");

  const ICEServerConfig turn{{"turn:relay.example.org:3478?transport=udp", "turns:relay.example.org:5349"},
                             "1700000000:123456789",
                             "s3cr=t"};
  const json j = turn;
  EXPECT_EQ(j.at("username"), "1700000000:123456789");
  EXPECT_EQ(j.at("credential"), "s3cr=t");
  EXPECT_EQ(j.get<ICEServerConfig>(), turn);
  EXPECT_EQ(json(stun).get<ICEServerConfig>(), stun);

  // A list of servers, as the session and the UI pass it around.
  const std::vector<ICEServerConfig> list{stun, turn};
  EXPECT_EQ(json::parse(json(list).dump()).get<std::vector<ICEServerConfig>>(), list);
}

TEST(ICEServerConfigJson, ReadsAbsentKeysAsEmptyAndASingleUrlText) {
  EXPECT_EQ(json::parse(R"({})").get<ICEServerConfig>(), ICEServerConfig{});
  EXPECT_EQ(json::parse(R"({"urls":"stun:a:1","username":null})").get<ICEServerConfig>(),
            (ICEServerConfig{{"stun:a:1"}, "", ""}));
  EXPECT_THROW(json::parse(R"({"urls":[1]})").get<ICEServerConfig>(), json::exception);
  EXPECT_THROW(json::parse(R"([])").get<ICEServerConfig>(), json::exception);
}

TEST(IceUris, EmptyListUsesTheFirstPublicStunServer) {
  auto r = toIceUris({}, {"stun:stun1.example.org:19302", "stun:stun2.example.org:19302"});
  ASSERT_TRUE(r) << r.errorText();
  EXPECT_EQ(r->stunServer, "stun://stun1.example.org:19302");
  EXPECT_TRUE(r->turnServers.empty());
  EXPECT_TRUE(r->ignored.empty());

  auto none = toIceUris({}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->stunServer, "");
}

// The URL forms themselves are covered by tests/gst; this checks that every field gets there.
TEST(IceUris, TakesOneStunServerAndEveryTurnServerWithEncodedCredentials) {
  const std::vector<ICEServerConfig> servers{
      {{"stun:stun1.example.org:19302"}, "", ""},
      {{"stun:stun2.example.org:19302"}, "", ""},
      {{"turn:relay.example.org:3478?transport=udp", "turns:relay.example.org"},
       "1700000000:dev@x",
       "p/w+d:"},
      {{"turn:[2001:db8::1]:3478"}, "", ""},
  };
  auto r = toIceUris(servers, {"stun:unused.example.org:19302"});
  ASSERT_TRUE(r) << r.errorText();
  EXPECT_EQ(r->stunServer, "stun://stun1.example.org:19302");
  EXPECT_EQ(r->ignored, std::vector<std::string>{"stun:stun2.example.org:19302"});
  EXPECT_EQ(
      r->turnServers,
      (std::vector<std::string>{
          "turn://1700000000%3Adev%40x:p%2Fw%2Bd%3A@relay.example.org:3478?transport=udp",
          "turns://1700000000%3Adev%40x:p%2Fw%2Bd%3A@relay.example.org:5349", "turn://[2001:db8::1]:3478"}));
}

TEST(IceUris, PassesUrlErrorsOn) {
  auto r = toIceUris({{{"http://relay.example.org"}, "", ""}}, {"stun:stun1.example.org:19302"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errorText(), "invalid ICE server URL \"http://relay.example.org\"");
}

}  // namespace
}  // namespace velmor::webrtc
