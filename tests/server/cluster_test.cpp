// Two real velmor-server instances sharing a real Redis and a real PostgreSQL, as a service of several
// machines runs: devices on different instances reach each other, presence is the same from both, the
// newest connection of a device wins wherever it is, and the relay's limits hold across instances.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/server/postgres_instance.h"
#include "tests/server/redis_instance.h"
#include "tests/server/support/server_process.h"
#include "tests/server/ws_client.h"

namespace velmor::testsupport {
namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// 1008 is the WebSocket close code for a policy violation. The old connection is expected to end
// with it once a newer one takes over.
constexpr int kClosePolicy = 1008;

// ordered_json keeps "kind" before "payload" in the dumped text, in the order they are written
// here.
std::string envelope(const std::string& kind, const ojson& payload) {
  return ojson{{"kind", kind}, {"payload", payload}}.dump();
}

// A failed read is recorded with EXPECT, not ASSERT, so the test goes on. Parsing does not throw,
// and bad text yields a discarded value, whose fields compare unequal to what the test expects.
ojson parsed(const Result<std::string>& text) {
  EXPECT_TRUE(text) << text.errorText();
  return text ? ojson::parse(*text, nullptr, false) : ojson();
}

// The data field is sent as a string, by default the two characters "{}".
std::string signal(const std::string& kind, const std::string& target, const std::string& data = "{}") {
  return envelope(kind, {{"target_device_id", target}, {"data", data}});
}

// Resetting ws closes this device's connection while its credentials stay in dev.
struct Peer {
  TestDevice dev;
  std::unique_ptr<WsClient> ws;
};

class ClusterTest : public ::testing::Test {
 protected:
  // PostgreSQL is shared and may be missing, in which case the test is skipped. Its tables are
  // dropped so that each test starts with an empty store. Redis is started for each test and must
  // start, or the test fails.
  void SetUp() override {
    std::string why;
    pg_ = PostgresInstance::shared(&why);
    if (pg_ == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(PostgresInstance::dropAllTables(pg_->url()));
    redis_ = RedisInstance::start(&why);
    ASSERT_NE(redis_, nullptr) << why;
  }

  // Every instance gets the same database and Redis and differs only by its id; extra variables
  // come first in env.
  std::unique_ptr<ServerProcess> startInstance(const std::string& id,
                                               std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("DATABASE_URL", pg_->url());
    env.emplace_back("REDIS_URL", redis_->url());
    env.emplace_back("VELMOR_INSTANCE_ID", id);
    return std::make_unique<ServerProcess>(VELMOR_BIN_DIR, ServerProcess::Options{env});
  }

  // Registration must succeed with exactly this reply before the peer is used.
  static Peer connect(const ServerProcess& server, const TestDevice& dev) {
    Peer p{dev, WsClient::connect(server.port())};
    auto reply = p.ws->registerAs(dev.deviceId, dev.deviceToken);
    EXPECT_TRUE(reply) << reply.errorText();
    // The ok() check keeps a failed reply from being dereferenced.
    EXPECT_EQ(reply.ok() ? *reply : "", R"({"kind":"registered","payload":null})");
    return p;
  }

  // Returns the "online" object of the reply, which maps each asked id to true or false.
  static ojson onlineStatus(const ServerProcess& server, const TestDevice& asker,
                            const std::vector<std::string>& ids) {
    const HttpReply r =
        httpRequest("POST", server.url() + "/api/device/online-status", ojson{{"device_ids", ids}}.dump(),
                    {"Authorization: Bearer " + asker.deviceToken});
    EXPECT_EQ(r.status, 200) << r.body;
    return ojson::parse(r.body, nullptr, false)["online"];
  }

  PostgresInstance* pg_ = nullptr;
  std::unique_ptr<RedisInstance> redis_;
};

TEST_F(ClusterTest, SessionBetweenDevicesOnTwoInstancesPassesEverySignalBothWays) {
  auto one = startInstance("one");
  auto two = startInstance("two");
  // Registered through one instance, known to the other: the store is shared.
  const TestDevice opDev = registerTestDevice(one->url());
  const TestDevice agentDev = registerTestDevice(one->url());
  Peer op = connect(*one, opDev);
  Peer agent = connect(*two, agentDev);

  // Both instances must give the same answer for presence.
  for (const ServerProcess* s : {one.get(), two.get()}) {
    EXPECT_EQ(onlineStatus(*s, opDev, {opDev.deviceId, agentDev.deviceId}),
              ojson({{opDev.deviceId, true}, {agentDev.deviceId, true}}))
        << s->url();
  }

  // A signal before any request is refused on whichever instance it is sent.
  ASSERT_TRUE(op.ws->send(signal("webrtc-offer", agentDev.deviceId)));
  EXPECT_EQ(parsed(op.ws->read())["payload"]["code"], "not_allowed");

  ASSERT_TRUE(op.ws->send(
      envelope("connect-request", {{"target_device_id", agentDev.deviceId}, {"mode", "confirm"}})));
  const ojson request = parsed(agent.ws->read());
  EXPECT_EQ(request["kind"], "connect-request");
  EXPECT_EQ(request["payload"]["from_device_id"], opDev.deviceId);
  ASSERT_TRUE(agent.ws->send(
      envelope("connect-response", {{"target_device_id", opDev.deviceId}, {"accepted", true}})));
  EXPECT_EQ(parsed(op.ws->read())["payload"]["accepted"], true);

  // Order is kept across instances: a burst arrives as it was sent.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(op.ws->send(signal("webrtc-ice", agentDev.deviceId, std::to_string(i))));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(parsed(agent.ws->read())["payload"]["data"], std::to_string(i));
  ASSERT_TRUE(agent.ws->send(signal("webrtc-answer", opDev.deviceId, "answer")));
  EXPECT_EQ(parsed(op.ws->read())["payload"]["data"], "answer");

  ASSERT_TRUE(agent.ws->send(envelope("disconnect", {{"target_device_id", opDev.deviceId}})));
  EXPECT_EQ(parsed(op.ws->read())["kind"], "disconnect");
  // The session is over for both instances.
  ASSERT_TRUE(op.ws->send(signal("webrtc-ice", agentDev.deviceId)));
  EXPECT_EQ(parsed(op.ws->read())["payload"]["code"], "not_allowed");

  agent.ws.reset();
  // The agent's instance clears its presence as the connection ends; both instances see it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (onlineStatus(*one, opDev, {agentDev.deviceId})[agentDev.deviceId] == true &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(onlineStatus(*one, opDev, {agentDev.deviceId})[agentDev.deviceId], false);
  EXPECT_EQ(onlineStatus(*two, opDev, {agentDev.deviceId})[agentDev.deviceId], false);
  ASSERT_TRUE(op.ws->send(
      envelope("connect-request", {{"target_device_id", agentDev.deviceId}, {"mode", "confirm"}})));
  // With the agent offline, a new request is refused, and no session is left over.
  EXPECT_EQ(parsed(op.ws->read())["payload"]["code"], "target_offline");
}

TEST_F(ClusterTest, DeviceRegisteringOnAnotherInstanceIsServedThereAndTheOldConnectionCloses) {
  auto one = startInstance("one");
  auto two = startInstance("two");
  const TestDevice opDev = registerTestDevice(one->url());
  // The agent is registered through two but first connects through one, so its old and new
  // connections sit on different instances.
  const TestDevice agentDev = registerTestDevice(two->url());
  Peer op = connect(*one, opDev);
  Peer oldAgent = connect(*one, agentDev);

  // A network change: the agent comes back through the other instance before the first notices.
  Peer agent = connect(*two, agentDev);
  ASSERT_TRUE(oldAgent.ws->waitClosed(5s));
  EXPECT_EQ(oldAgent.ws->closeCode(), kClosePolicy);
  // Closing the old connection does not clear the presence of the device that moved.
  EXPECT_EQ(onlineStatus(*one, opDev, {agentDev.deviceId})[agentDev.deviceId], true);

  ASSERT_TRUE(op.ws->send(
      envelope("connect-request", {{"target_device_id", agentDev.deviceId}, {"mode", "confirm"}})));
  EXPECT_EQ(parsed(agent.ws->read())["kind"], "connect-request");
  // The closed connection's end did not take the device's presence with it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(onlineStatus(*two, opDev, {agentDev.deviceId})[agentDev.deviceId], true);
}

TEST_F(ClusterTest, ConnectRequestLimitHoldsForADeviceThatMovesToAnotherInstance) {
  // "3:20:60" is the per-pair, per-requester and per-address limit, as core_test reads the three
  // parts, so the fourth request to the same target is refused.
  const std::vector<std::pair<std::string, std::string>> limits{{"VELMOR_CONNECT_LIMIT", "3:20:60"}};
  auto one = startInstance("one", limits);
  auto two = startInstance("two", limits);
  const TestDevice askerDev = registerTestDevice(one->url());
  const TestDevice targetDev = registerTestDevice(one->url());
  Peer target = connect(*two, targetDev);
  const std::string ask =
      envelope("connect-request", {{"target_device_id", targetDev.deviceId}, {"mode", "confirm"}});
  {
    Peer asker = connect(*one, askerDev);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(asker.ws->send(ask));
      EXPECT_EQ(parsed(target.ws->read())["kind"], "connect-request") << i;
    }
  }
  // Reconnecting through the other instance does not start the count again.
  Peer asker = connect(*two, askerDev);
  ASSERT_TRUE(asker.ws->send(ask));
  const ojson refused = parsed(asker.ws->read());
  // The refusal names rate_limited and gives a retry hint in its message.
  EXPECT_EQ(refused["payload"]["code"], "rate_limited") << refused.dump();
  EXPECT_NE(refused["payload"].value("message", "").find("try again in"), std::string::npos)
      << refused.dump();
  // The refused request must not reach the target within 300 ms.
  EXPECT_FALSE(target.ws->read(300ms));
}

TEST_F(ClusterTest, InstanceRefusesToStartWithoutItsRedis) {
  // Port 1 on loopback has no Redis. The ServerProcess constructor is expected to throw when the
  // server does not come up.
  std::vector<std::pair<std::string, std::string>> env{{"DATABASE_URL", pg_->url()},
                                                       {"REDIS_URL", "redis://127.0.0.1:1/0"}};
  EXPECT_THROW(ServerProcess(VELMOR_BIN_DIR, ServerProcess::Options{env}), std::runtime_error);
}

}  // namespace
}  // namespace velmor::testsupport
