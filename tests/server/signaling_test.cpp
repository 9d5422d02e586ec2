// The signalling endpoint of a real velmor-server process, driven by real WebSocket clients.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/server/support/server_process.h"
#include "tests/server/ws_client.h"

namespace velmor::testsupport {
namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr int kClosePolicy = 1008;
constexpr int kCloseTooBig = 1009;
constexpr int kCloseGoingAway = 1001;

std::string envelope(const std::string& kind, const ojson& payload) {
  return ojson{{"kind", kind}, {"payload", payload}}.dump();
}

ojson parsed(const Result<std::string>& text) {
  EXPECT_TRUE(text) << text.errorText();
  return text ? ojson::parse(*text, nullptr, false) : ojson();
}

struct Peer {
  TestDevice dev;
  std::unique_ptr<WsClient> ws;
};

class SignalingTest : public ::testing::Test {
 protected:
  void startServer(const ServerProcess::Options& opts = {}) {
    server_ = std::make_unique<ServerProcess>(VELMOR_BIN_DIR, opts);
  }
  void SetUp() override { startServer(); }

  Peer connect(const TestDevice& dev) {
    Peer p{dev, WsClient::connect(server_->port())};
    auto reply = p.ws->registerAs(dev.deviceId, dev.deviceToken);
    EXPECT_TRUE(reply) << reply.errorText();
    EXPECT_EQ(reply.ok() ? *reply : "", R"({"kind":"registered","payload":null})");
    return p;
  }
  Peer connectNew() { return connect(registerTestDevice(server_->url())); }

  std::unique_ptr<ServerProcess> server_;
};

void expectError(WsClient& ws, const std::string& code) {
  const ojson e = parsed(ws.read());
  EXPECT_EQ(e.value("kind", ""), "error") << e.dump();
  EXPECT_EQ(e["payload"].value("code", ""), code) << e.dump();
  EXPECT_FALSE(e["payload"].value("message", "").empty()) << e.dump();
}

std::string connectRequest(const std::string& target) {
  return envelope("connect-request", {{"target_device_id", target}, {"mode", "confirm"}});
}

std::string connectResponse(const std::string& target, bool accepted) {
  ojson payload = {{"target_device_id", target}, {"accepted", accepted}};
  if (!accepted) payload["reason"] = "rejected";
  return envelope("connect-response", payload);
}

std::string signal(const std::string& kind, const std::string& target, const std::string& data = "{}") {
  return envelope(kind, {{"target_device_id", target}, {"data", data}});
}

// The start of every session: the operator asks, the agent accepts.
void startSession(Peer& op, Peer& agent) {
  ASSERT_TRUE(op.ws->send(connectRequest(agent.dev.deviceId)));
  ASSERT_EQ(parsed(agent.ws->read())["kind"], "connect-request");
  ASSERT_TRUE(agent.ws->send(connectResponse(op.dev.deviceId, true)));
  ASSERT_EQ(parsed(op.ws->read())["kind"], "connect-response");
}

TEST_F(SignalingTest, FirstMessageMustRegisterAKnownDeviceWithItsToken) {
  const TestDevice dev = registerTestDevice(server_->url());
  const TestDevice other = registerTestDevice(server_->url());
  struct Case {
    const char* name;
    std::string first;
  };
  const Case cases[] = {
      {"wrong token",
       envelope("register", {{"device_id", dev.deviceId}, {"device_token", other.deviceToken}})},
      {"unknown device",
       envelope("register", {{"device_id", "100000001"}, {"device_token", dev.deviceToken}})},
      {"missing token", envelope("register", {{"device_id", dev.deviceId}})},
      {"wrong first kind",
       envelope("connect-request", {{"target_device_id", other.deviceId}, {"mode", "confirm"}})},
      {"not json", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = WsClient::connect(server_->port());
    ASSERT_TRUE(ws->send(c.first));
    expectError(*ws, "unauthorized");
    EXPECT_TRUE(ws->waitClosed());
    EXPECT_EQ(ws->closeCode(), kClosePolicy);
  }
  // After all those refusals the right token still works, and the connection stays open.
  Peer ok = connect(dev);
  EXPECT_EQ(ok.ws->read(300ms).errorText(), "timeout");
}

TEST_F(SignalingTest, RelayStampsTheAuthenticatedSenderAndKeepsOtherKeys) {
  Peer a = connectNew();
  Peer b = connectNew();
  const ojson sent = {{"from_device_id", "999999999"},  // forged: must be replaced
                      {"target_device_id", b.dev.deviceId},
                      {"mode", "password"},
                      {"password", "hunter2"},
                      {"client_extra", {{"nested", 1}}}};
  ASSERT_TRUE(a.ws->send(envelope("connect-request", sent)));
  const ojson got = parsed(b.ws->read());
  EXPECT_EQ(got["kind"], "connect-request");
  ojson want = sent;
  want["from_device_id"] = a.dev.deviceId;
  EXPECT_EQ(got["payload"], want);

  // Every session kind is relayed, the acceptance first, and a dashed target (as the UI shows IDs) is
  // understood.
  const std::string dashed =
      a.dev.deviceId.substr(0, 3) + "-" + a.dev.deviceId.substr(3, 3) + "-" + a.dev.deviceId.substr(6);
  for (const char* kind : {"connect-response", "webrtc-offer", "webrtc-answer", "webrtc-ice", "disconnect"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(b.ws->send(envelope(
        kind, {{"target_device_id", dashed}, {"accepted", true}, {"data", "{}"}, {"track", "video"}})));
    const ojson m = parsed(a.ws->read());
    EXPECT_EQ(m["kind"], kind);
    EXPECT_EQ(m["payload"]["from_device_id"], b.dev.deviceId);
    EXPECT_EQ(m["payload"]["track"], "video");
    EXPECT_EQ(m["payload"]["target_device_id"], dashed);
  }
}

TEST_F(SignalingTest, RefusedMessagesGetAStableErrorCodeAndTheConnectionStays) {
  Peer a = connectNew();
  Peer b = connectNew();
  const TestDevice offline = registerTestDevice(server_->url());
  struct Case {
    const char* name;
    std::string message;
    const char* code;
  };
  const Case cases[] = {
      {"registered but offline", connectRequest(offline.deviceId), "target_offline"},
      {"never registered", connectRequest("100000002"), "target_offline"},
      {"not a device id", envelope("webrtc-ice", {{"target_device_id", "12345"}}), "bad_payload"},
      {"no target", envelope("connect-request", {{"mode", "confirm"}}), "bad_payload"},
      {"payload not an object", envelope("disconnect", 42), "bad_payload"},
      {"not json", "{nope", "bad_payload"},
      {"unknown kind", envelope("shout", {{"target_device_id", b.dev.deviceId}}), "unknown_kind"},
      {"register again", envelope("register", {{"device_id", a.dev.deviceId}}), "unknown_kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(a.ws->send(c.message));
    expectError(*a.ws, c.code);
  }
  EXPECT_EQ(b.ws->read(200ms).errorText(), "timeout");
  ASSERT_TRUE(a.ws->send(connectRequest(b.dev.deviceId)));
  EXPECT_EQ(parsed(b.ws->read())["kind"], "connect-request");
}

TEST_F(SignalingTest, MessageOf32768BytesPassesAndOneByteMoreClosesTheConnection) {
  Peer a = connectNew();
  Peer b = connectNew();
  startSession(a, b);
  // The forged sender has the length of the real one, so the relayed message keeps its size.
  const std::string base = envelope(
      "webrtc-ice", {{"from_device_id", "999999999"}, {"target_device_id", b.dev.deviceId}, {"data", ""}});
  auto padded = [&](size_t total) {
    std::string m = base;
    m.insert(m.size() - 3, total - base.size(), 'x');  // inside the empty "data" string
    return m;
  };
  const std::string largest = padded(32768);
  ASSERT_EQ(largest.size(), 32768u);
  ASSERT_TRUE(a.ws->send(largest));
  const Result<std::string> got = b.ws->read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 32768u);
  EXPECT_EQ(ojson::parse(*got)["payload"]["from_device_id"], a.dev.deviceId);

  // A message at the limit that would only grow past it by the stamp is refused, not passed on to
  // a receiver that would have to drop its connection.
  std::string unstamped = envelope("webrtc-ice", {{"target_device_id", b.dev.deviceId}, {"data", ""}});
  unstamped.insert(unstamped.size() - 3, 32768 - unstamped.size(), 'y');
  ASSERT_TRUE(a.ws->send(unstamped));
  expectError(*a.ws, "message_too_large");
  EXPECT_EQ(b.ws->read(200ms).errorText(), "timeout");

  ASSERT_TRUE(a.ws->send(padded(32769)));
  EXPECT_TRUE(a.ws->waitClosed());
  EXPECT_EQ(a.ws->closeCode(), kCloseTooBig);
  EXPECT_EQ(b.ws->read(200ms).errorText(), "timeout");
}

TEST_F(SignalingTest, SeventhConnectRequestToOneDeviceWithinAMinuteIsRateLimited) {
  Peer a = connectNew();
  Peer b = connectNew();
  Peer c = connectNew();
  const auto request = [](const std::string& target) {
    return envelope("connect-request",
                    {{"target_device_id", target}, {"mode", "password"}, {"password", "guess"}});
  };
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(a.ws->send(request(b.dev.deviceId)));
    EXPECT_EQ(parsed(b.ws->read())["kind"], "connect-request") << i;
  }
  ASSERT_TRUE(a.ws->send(request(b.dev.deviceId)));
  expectError(*a.ws, "rate_limited");
  EXPECT_EQ(b.ws->read(200ms).errorText(), "timeout");

  // The limit is per pair: the same requester may still ask another device, and others may ask b.
  ASSERT_TRUE(a.ws->send(request(c.dev.deviceId)));
  EXPECT_EQ(parsed(c.ws->read())["kind"], "connect-request");
  ASSERT_TRUE(c.ws->send(request(b.dev.deviceId)));
  EXPECT_EQ(parsed(b.ws->read())["payload"]["from_device_id"], c.dev.deviceId);
  // An accepted request's session is not held back by the limit on asking.
  ASSERT_TRUE(b.ws->send(connectResponse(a.dev.deviceId, true)));
  EXPECT_EQ(parsed(a.ws->read())["kind"], "connect-response");
  ASSERT_TRUE(a.ws->send(signal("webrtc-ice", b.dev.deviceId, "c")));
  EXPECT_EQ(parsed(b.ws->read())["kind"], "webrtc-ice");
}

TEST_F(SignalingTest, MessageRateLimitFromEnvironmentAnswersRateLimited) {
  startServer({.env = {{"VELMOR_RATE_LIMIT", "5:5"}}});
  Peer a = connectNew();
  Peer b = connectNew();
  startSession(a, b);  // one of a's five
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.ws->send(
        envelope("webrtc-ice", {{"target_device_id", b.dev.deviceId}, {"data", std::to_string(i)}})));
  }
  int delivered = 0;
  while (b.ws->read(300ms)) ++delivered;
  int limited = 0;
  while (auto m = a.ws->read(300ms)) {
    if (ojson::parse(*m)["payload"].value("code", "") == "rate_limited") ++limited;
  }
  EXPECT_GE(delivered, 4);
  EXPECT_LE(delivered, 6);  // the rest of the burst, plus what refills at 5/s while the loop runs
  EXPECT_EQ(delivered + limited, 20);
}

TEST_F(SignalingTest, SessionSignalsPassOnlyBetweenDevicesWithAnAcceptedRequest) {
  Peer op = connectNew();
  Peer agent = connectNew();
  Peer stranger = connectNew();
  const std::string o = op.dev.deviceId;
  const std::string a = agent.dev.deviceId;
  const char* sessionKinds[] = {"webrtc-offer", "webrtc-answer", "webrtc-ice", "disconnect"};

  // Refused: to the sender an error, to the receiver nothing.
  const auto refused = [](Peer& from, const std::string& message, Peer& to) {
    ASSERT_TRUE(from.ws->send(message));
    expectError(*from.ws, "not_allowed");
    EXPECT_EQ(to.ws->read(100ms).errorText(), "timeout");
  };
  const auto relayed = [](Peer& from, const std::string& message, Peer& to) {
    ASSERT_TRUE(from.ws->send(message));
    const ojson got = parsed(to.ws->read());
    EXPECT_EQ(got["kind"], ojson::parse(message)["kind"]) << got.dump();
    EXPECT_EQ(got["payload"]["from_device_id"], from.dev.deviceId);
  };

  for (const char* kind : sessionKinds) {
    SCOPED_TRACE(std::string("unasked ") + kind);
    refused(op, signal(kind, a), agent);
  }
  // A forged acceptance, with no request to answer, is refused and grants nothing.
  refused(agent, connectResponse(o, true), op);
  refused(agent, signal("webrtc-offer", o), op);
  refused(op, signal("webrtc-answer", a), agent);

  // A refusal answers the request and grants nothing either.
  relayed(op, connectRequest(a), agent);
  relayed(agent, connectResponse(o, false), op);
  refused(agent, signal("webrtc-offer", o), op);

  // An agent whose session could not start may tell the requester why.
  relayed(op, connectRequest(a), agent);
  relayed(agent, envelope("disconnect", {{"target_device_id", o}, {"reason", "no active displays found"}}),
          op);
  refused(agent, connectResponse(o, true), op);  // that answered the request

  // Asked and accepted: the whole session passes both ways, the pages' video too.
  relayed(op, connectRequest(a), agent);
  relayed(agent, connectResponse(o, true), op);
  relayed(agent, signal("webrtc-offer", o), op);
  relayed(op, signal("webrtc-answer", a), agent);
  relayed(agent, signal("webrtc-ice", o), op);
  relayed(op, signal("webrtc-ice", a), agent);
  relayed(agent, envelope("webrtc-offer", {{"target_device_id", o}, {"data", "{}"}, {"track", "video"}}), op);
  relayed(op, envelope("webrtc-answer", {{"target_device_id", a}, {"data", "{}"}, {"track", "video"}}),
          agent);
  // Nobody else shares the grant.
  refused(stranger, signal("webrtc-ice", a), agent);
  refused(agent, signal("webrtc-ice", stranger.dev.deviceId), stranger);

  // A disconnect ends the session for both.
  relayed(op, envelope("disconnect", {{"target_device_id", a}}), agent);
  refused(agent, signal("webrtc-ice", o), op);
  refused(op, envelope("disconnect", {{"target_device_id", a}}), agent);
}

TEST_F(SignalingTest, AFloodFromOneSenderIsRefusedAndTheReceiverStaysConnected) {
  Peer sender = connectNew();
  Peer victim = connectNew();
  Peer other = connectNew();
  startSession(sender, victim);

  // Candidates of 32 KB each, sent as fast as the socket takes them while the victim reads nothing.
  constexpr int kSent = 300;
  const std::string padding(32000, 'c');
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kSent; ++i) {
    ASSERT_TRUE(sender.ws->send(signal("webrtc-ice", victim.dev.deviceId, std::to_string(i) + padding)));
  }
  int refused = 0;
  while (auto m = sender.ws->read(500ms)) {
    const ojson e = ojson::parse(*m);
    ASSERT_EQ(e["payload"].value("code", ""), "rate_limited") << *m;
    ++refused;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The victim gets the first ones, in order, and then, still connected, a stranger's request.
  ASSERT_TRUE(other.ws->send(connectRequest(victim.dev.deviceId)));
  int delivered = 0;
  long last = -1;
  for (;;) {
    const ojson m = parsed(victim.ws->read());
    if (!m.is_object() || m["kind"] != "webrtc-ice") {
      ASSERT_TRUE(m.is_object()) << "the victim lost its connection after " << delivered << " messages";
      EXPECT_EQ(m["kind"], "connect-request");
      EXPECT_EQ(m["payload"]["from_device_id"], other.dev.deviceId);
      break;
    }
    const long index = std::stol(m["payload"]["data"].get<std::string>());
    EXPECT_GT(index, last);
    last = index;
    ++delivered;
  }
  EXPECT_FALSE(victim.ws->closeCode().has_value());
  EXPECT_EQ(delivered + refused, kSent);
  // What the byte budget of one pair lets through at once (256 KiB), plus what refills (64 KiB/s)
  // while the flood lasts, however long a slow build takes to send it.
  EXPECT_GE(delivered, 8);
  EXPECT_LE(delivered * 32000.0, 256 * 1024 + 64 * 1024 * seconds + 32000) << seconds << " s";
  EXPECT_GT(refused, 0);
  std::printf("flood: sent %d, delivered %d, refused %d, victim connected\n", kSent, delivered, refused);
}

TEST_F(SignalingTest, OneAddressAskingATargetManyTimesLeavesItReachableFromOthers) {
  startServer({.env = {{"VELMOR_REGISTER_LIMIT", "0"}}});
  Peer target = connectNew();
  // Seventy throwaway identities behind one address, one request each.
  std::vector<Peer> crowd;
  for (int i = 0; i < 70; ++i) {
    const TestDevice dev = registerTestDevice(server_->url());
    Peer p{dev, WsClient::connect(server_->port(), "/ws/signaling", "", "127.0.0.2")};
    ASSERT_TRUE(p.ws->registerAs(dev.deviceId, dev.deviceToken));
    crowd.push_back(std::move(p));
  }
  int limited = 0;
  for (auto& p : crowd) {
    ASSERT_TRUE(p.ws->send(connectRequest(target.dev.deviceId)));
    // A connection's messages are answered in order: the answer to this one closes the request's.
    ASSERT_TRUE(p.ws->send(envelope("probe", nullptr)));
    ojson e = parsed(p.ws->read());
    if (e["payload"].value("code", "") == "rate_limited") {
      EXPECT_NE(e["payload"].value("message", "").find("address"), std::string::npos) << e.dump();
      ++limited;
      e = parsed(p.ws->read());
    }
    EXPECT_EQ(e["payload"].value("code", ""), "unknown_kind") << e.dump();
  }
  EXPECT_EQ(limited, 10);  // sixty a minute from one address
  for (int i = 0; i < 60; ++i) ASSERT_EQ(parsed(target.ws->read())["kind"], "connect-request") << i;

  // The target's real operator, elsewhere, still gets through, and the target can answer.
  const TestDevice dev = registerTestDevice(server_->url());
  Peer op{dev, WsClient::connect(server_->port(), "/ws/signaling", "", "127.0.0.3")};
  ASSERT_TRUE(op.ws->registerAs(dev.deviceId, dev.deviceToken));
  ASSERT_TRUE(op.ws->send(connectRequest(target.dev.deviceId)));
  EXPECT_EQ(parsed(target.ws->read())["payload"]["from_device_id"], op.dev.deviceId);
  ASSERT_TRUE(target.ws->send(connectResponse(op.dev.deviceId, true)));
  EXPECT_EQ(parsed(op.ws->read())["payload"]["accepted"], true);
}

TEST_F(SignalingTest, RegisteringAgainReplacesTheOlderConnection) {
  const TestDevice dev = registerTestDevice(server_->url());
  Peer old = connect(dev);
  Peer fresh = connect(dev);
  EXPECT_TRUE(old.ws->waitClosed());
  EXPECT_EQ(old.ws->closeCode(), kClosePolicy);

  // The old connection's end must not take the new one out of the registry.
  Peer sender = connectNew();
  ASSERT_TRUE(sender.ws->send(connectRequest(dev.deviceId)));
  EXPECT_EQ(parsed(fresh.ws->read())["payload"]["from_device_id"], sender.dev.deviceId);
}

TEST_F(SignalingTest, StopClosesConnectionsAsGoingAwayAndExitsCleanly) {
  Peer a = connectNew();
  Peer b = connectNew();
  // The clients keep reading while the server stops, as real devices do.
  auto exitCode = std::async(std::launch::async, [&] { return server_->stop(); });
  for (Peer* p : {&a, &b}) {
    EXPECT_TRUE(p->ws->waitClosed());
    EXPECT_EQ(p->ws->closeCode(), kCloseGoingAway);
  }
  EXPECT_EQ(exitCode.get(), 0);
  const auto lines = server_->logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("\"server stopped\""), std::string::npos);
}

}  // namespace
}  // namespace velmor::testsupport
