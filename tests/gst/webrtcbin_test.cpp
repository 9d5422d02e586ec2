// webrtcbin as the data peer and the video streamer set it up, checked on a real element that never
// connects.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "app/internal/gst/connection_state.h"
#include "app/internal/gst/ice_agent.h"
#include "app/internal/gst/pipeline_bus.h"
#include "app/internal/gst/runtime.h"
#include "app/internal/gst/webrtcbin_servers.h"
#include "app/internal/gst/webrtcbin_state.h"

namespace velmor::gst {
namespace {

class Webrtcbin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(hasElement("webrtcbin")) << "webrtcbin is not installed";
    GstElement* made = gst_element_factory_make("webrtcbin", nullptr);
    ASSERT_NE(made, nullptr);
    element_ = GST_OBJECT(gst_object_ref_sink(made));
  }
  void TearDown() override {
    if (element_) gst_object_unref(element_);
  }
  GstElement* element() const { return GST_ELEMENT(element_); }

 private:
  GstObject* element_ = nullptr;
};

TEST(ConnectionState, NamesAsBrowsersSpellThem) {
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kNew), "new");
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kConnecting), "connecting");
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kConnected), "connected");
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kDisconnected), "disconnected");
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kFailed), "failed");
  EXPECT_STREQ(connectionStateName(PeerConnectionState::kClosed), "closed");
}

TEST_F(Webrtcbin, StartsInTheNewState) {
  EXPECT_EQ(connectionStateOf(G_OBJECT(element())), PeerConnectionState::kNew);
}

TEST_F(Webrtcbin, IceAgentHasUpnpOffAndKeepaliveChecksOnlyWhenAsked) {
  for (bool keepalive : {false, true}) {
    auto agent =
        configureIceAgent(element(), {.addLoopbackCandidates = true, .keepaliveConncheck = keepalive});
    ASSERT_TRUE(agent) << agent.errorText();
    ASSERT_NE(agent->get(), nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(agent->get()), "NiceAgent");
    gboolean upnp = TRUE;
    gboolean conncheck = !keepalive;
    g_object_get(agent->get(), "upnp", &upnp, "keepalive-conncheck", &conncheck, nullptr);
    EXPECT_FALSE(upnp);
    EXPECT_EQ(static_cast<bool>(conncheck), keepalive);
  }
}

TEST_F(Webrtcbin, TakesTheStunServerAndReportsTurnServersItRefuses) {
  // webrtcbin refuses a TURN server without credentials.
  IceUris uris;
  uris.stunServer = "stun://stun.example.org:3478";
  uris.turnServers = {"turn://user:pass@relay.example.org:3478?transport=udp",
                      "turns://relay.example.org:5349"};
  EXPECT_EQ(setIceServers(element(), uris), std::vector<std::string>{"turns://relay.example.org:5349"});
  gchar* stun = nullptr;
  g_object_get(element(), "stun-server", &stun, nullptr);
  EXPECT_STREQ(stun, "stun://stun.example.org:3478");
  g_free(stun);
}

TEST(PipelineBus, DropsMessagesWithoutKeepingTheirSource) {
  ASSERT_TRUE(initialize());
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("fakesrc", nullptr);
  ASSERT_NE(source, nullptr);
  gst_bin_add(GST_BIN(pipeline), source);
  dropBusMessages(pipeline, "test pipeline error", log::Level::kDebug);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  const int refsBefore = GST_OBJECT_REFCOUNT_VALUE(source);
  GError* err = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "broken on purpose");
  EXPECT_TRUE(gst_bus_post(bus, gst_message_new_error(GST_OBJECT(source), err, "debug")));
  g_error_free(err);
  EXPECT_TRUE(
      gst_bus_post(bus, gst_message_new_element(GST_OBJECT(source), gst_structure_new_empty("velmor-test"))));
  EXPECT_FALSE(gst_bus_have_pending(bus));
  gst_object_unref(bus);
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(source), refsBefore) << "a dropped message still holds its source";
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace velmor::gst
