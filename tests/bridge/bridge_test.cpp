#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/bridge/ws_bridge.h"
#include "tests/support/bridge_client.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

Catalogue sampleCatalogue() {
  Catalogue c;
  c.add("Echo", [](const Args& a) -> Result<json> { return json{{"text", a.text(0)}, {"n", a.integer(1)}}; });
  c.add("Fail", [](const Args&) -> Result<json> { return Error{"not connected to server"}; });
  c.add("Throw", [](const Args&) -> Result<json> { throw std::runtime_error("boom"); });
  return c;
}

TEST(Catalogue, RejectsUnknownOperationsAndBadArgumentsWithText) {
  const Catalogue c = sampleCatalogue();
  EXPECT_EQ(c.call("Nope", json::array()).errorText(), "unknown operation: Nope");
  EXPECT_EQ(c.call("Echo", json::array({1, 2})).errorText(), "Echo: argument 1 must be a string");
  EXPECT_EQ(c.call("Echo", json::array({"a"})).errorText(), "Echo: argument 2 is missing");
  EXPECT_EQ(c.call("Echo", json::object()).errorText(), "arguments must be an array");
  EXPECT_EQ(c.call("Fail", json::array()).errorText(), "not connected to server");
  EXPECT_EQ(c.call("Throw", json::array()).errorText(), "Throw: boom");
  auto ok = c.call("Echo", json::array({"hi", 2.0}));
  ASSERT_TRUE(ok) << ok.errorText();
  EXPECT_EQ(ok->at("n"), 2);
}

class WsBridgeTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  Catalogue catalogue = sampleCatalogue();
  EventBus events;
  std::unique_ptr<WsBridge> bridge =
      WsBridge::start(catalogue, events,
                      {.dataDir = tmp.path(),
                       .assets = [](std::string_view path) -> std::optional<Asset> {
                         if (path == "/index.html") return Asset{"text/html", "<html>ui</html>"};
                         return std::nullopt;
                       }})
          .value();
};

TEST_F(WsBridgeTest, WritesBridgeFileAndRefusesWrongOrMissingToken) {
  std::ifstream in(tmp / "bridge.json");
  auto info = json::parse(in);
  EXPECT_EQ(info["port"], bridge->port());
  EXPECT_EQ(info["token"], bridge->token());
  struct stat st {};
  ::stat((tmp / "bridge.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(test::bridgeRefuses(bridge->port(), ""));
  EXPECT_TRUE(test::bridgeRefuses(bridge->port(), "wrong"));
  EXPECT_FALSE(test::bridgeRefuses(bridge->port(), bridge->token()));
}

TEST_F(WsBridgeTest, AnswersCallsAndPushesEventsToEveryClient) {
  test::BridgeClient a(bridge->port(), bridge->token());
  test::BridgeClient b(bridge->port(), bridge->token());
  auto ok = a.call("Echo", json::array({"x", 5}));
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.result, (json{{"text", "x"}, {"n", 5}}));
  auto bad = a.call("Echo", json::array({5}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Echo: argument 1 must be a string");
  EXPECT_EQ(a.call("Missing").error, "unknown operation: Missing");

  events.emit("ws:status", json{{"connected", true}});
  for (auto* c : {&a, &b}) {
    auto ev = c->waitEvent("ws:status");
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev, (json{{"connected", true}}));
  }
}

}  // namespace
}  // namespace velmor::bridge
