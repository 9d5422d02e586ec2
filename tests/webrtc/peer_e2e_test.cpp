// Real WebRTC between this process and a webrtc_peer_probe process over loopback: the channel set,
// messages both ways, file chunks, closing and peer loss.
#include <gtest/gtest.h>

#include <random>

#include "common/encoding.h"
#include "tests/webrtc/peer_pair.h"

namespace velmor::webrtc::testing {
namespace {

using nlohmann::json;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string sendOnProbe(RemotePeer& remote, const json& cmd) {
  remote.send(cmd);
  auto r = remote.waitFor("result", 5s,
                          [&](const json& e) { return e.value("what", "") == cmd.value("what", ""); });
  return r ? r->value("err", "<none>") : "<no result>";
}

TEST(PeerE2E, AgentHereAndOperatorThereExchangeOnEveryChannel) {
  PeerPair pair("agent");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  Peer& agent = *pair.peer;
  RemotePeer& op = *pair.remote;

  // Agent → operator on its three channels.
  ASSERT_TRUE(agent.sendChat(R"({"text":"hello"})"));
  ASSERT_TRUE(agent.sendControl(R"({"type":"monitors","count":1})"));
  ASSERT_TRUE(agent.sendFileControl(R"({"type":"offer"})"));
  const std::vector<uint8_t> chunk = randomBytes(1000, 1);
  ASSERT_TRUE(agent.sendFileChunk(chunk));
  auto chat = op.waitFor("chat", 5s);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->at("data"), R"({"text":"hello"})");
  auto control = op.waitFor("control", 5s);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->at("data"), R"({"type":"monitors","count":1})");
  auto fileControl = op.waitFor("file-control", 5s);
  ASSERT_TRUE(fileControl);
  EXPECT_EQ(fileControl->at("data"), R"({"type":"offer"})");
  auto fileChunk = op.waitFor("file-chunk", 5s);
  ASSERT_TRUE(fileChunk);
  EXPECT_EQ(fileChunk->at("size"), 1000);

  // Operator → agent, including "input" as text and as binary.
  EXPECT_EQ(sendOnProbe(op, {{"cmd", "send"}, {"what", "chat"}, {"data", "hi back"}}), "");
  EXPECT_EQ(sendOnProbe(op, {{"cmd", "send"}, {"what", "control"}, {"data", R"({"type":"switch-monitor"})"}}),
            "");
  EXPECT_EQ(sendOnProbe(op, {{"cmd", "send"}, {"what", "file-control"}, {"data", "ctl"}}), "");
  EXPECT_EQ(sendOnProbe(op, {{"cmd", "send"}, {"what", "input-text"}, {"data", R"({"type":"mousemove"})"}}),
            "");
  EXPECT_EQ(
      sendOnProbe(
          op, {{"cmd", "send"}, {"what", "input-binary"}, {"b64", base64Encode(R"({"type":"keydown"})")}}),
      "");
  // Channels are independent streams: wait for every one of them, not for the last one sent.
  ASSERT_TRUE(waitUntil(
      [&] {
        return pair.events.read([](auto& e) {
          return e.chat.size() == 1 && e.control.size() == 1 && e.fileControl.size() == 1 &&
                 e.input.size() == 2;
        });
      },
      5s));
  pair.events.read([](const LocalEvents& e) {
    EXPECT_EQ(e.chat, std::vector<std::string>{"hi back"});
    EXPECT_EQ(e.control, std::vector<std::string>{R"({"type":"switch-monitor"})"});
    EXPECT_EQ(e.fileControl, std::vector<std::string>{"ctl"});
    EXPECT_EQ(e.input, (std::vector<std::string>{R"({"type":"mousemove"})", R"({"type":"keydown"})"}));
    EXPECT_EQ(e.controlOpen, 1);  // the agent's control channel opened once
    EXPECT_EQ(e.disconnects, 0);
    return 0;
  });
  // The operator learns that control opened too: a locked agent waits there for its password.
  EXPECT_TRUE(waitUntil([&] { return op.count("control-open") == 1u; }, 5s));
  EXPECT_TRUE(op.routingErrors().empty());
  EXPECT_NE(op.stderrText().find(R"("msg":"webrtc state","state":"connected","target":"test-process")"),
            std::string::npos)
      << op.stderrText();
}

TEST(PeerE2E, OperatorHereAndAgentThereExchangeOnEveryChannel) {
  PeerPair pair("operator");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  Peer& op = *pair.peer;
  RemotePeer& agent = *pair.remote;
  ASSERT_TRUE(agent.waitFor("control-open", 5s));

  ASSERT_TRUE(pair.input->sendBinary(std::span(reinterpret_cast<const uint8_t*>("{\"b\":1}"), 7)));
  ASSERT_TRUE(pair.input->sendText("{\"t\":2}"));
  auto first = agent.waitFor("input", 5s);
  auto second = agent.waitFor("input", 5s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->at("b64"), base64Encode("{\"b\":1}"));
  EXPECT_EQ(second->at("b64"), base64Encode("{\"t\":2}"));

  ASSERT_TRUE(op.sendChat("from operator"));
  ASSERT_TRUE(op.sendControl(R"({"type":"request-elevation"})"));
  ASSERT_TRUE(agent.waitFor("chat", 5s, [](const json& e) { return e.at("data") == "from operator"; }));
  ASSERT_TRUE(agent.waitFor("control", 5s));

  EXPECT_EQ(sendOnProbe(agent, {{"cmd", "send"}, {"what", "chat"}, {"data", "from agent"}}), "");
  EXPECT_EQ(sendOnProbe(agent, {{"cmd", "send"}, {"what", "control"}, {"data", "c"}}), "");
  ASSERT_TRUE(waitUntil(
      [&] { return pair.events.read([](auto& e) { return e.chat.size() == 1 && e.control.size() == 1; }); },
      5s));
  pair.events.read([](const LocalEvents& e) {
    EXPECT_EQ(e.chat, std::vector<std::string>{"from agent"});
    EXPECT_EQ(e.controlOpen, 1);  // once, on the operator as on the agent
    EXPECT_TRUE(e.input.empty());
    return 0;
  });
}

TEST(PeerE2E, FileChunksOfTheMaximumSizeRoundTripIntact) {
  PeerPair pair("agent", PeerPair::loopbackOptions(), {"--loopback", "--echo"});
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  auto files = pair.peer->filesChannel();
  ASSERT_TRUE(files);

  // Too large: refused before anything is sent.
  const std::vector<uint8_t> oversized(kMaxMessageSize + 1, 7);
  EXPECT_FALSE(pair.peer->sendFileChunk(oversized));

  constexpr int kChunks = 48;  // 3 MiB each way
  std::vector<std::vector<uint8_t>> sent;
  files->setBufferedAmountLowThreshold(256 * 1024);
  for (int i = 0; i < kChunks; ++i) {
    ASSERT_TRUE(files->waitForBufferedAmountAtMost(1024 * 1024, {}));
    sent.push_back(randomBytes(kMaxMessageSize, static_cast<uint32_t>(i)));
    ASSERT_TRUE(pair.peer->sendFileChunk(sent.back()));
  }
  ASSERT_TRUE(waitUntil(
      [&] { return pair.events.read([](auto& e) { return e.fileChunks.size() == kChunks; }); }, 30s));
  pair.events.read([&](const LocalEvents& e) {
    for (int i = 0; i < kChunks; ++i) EXPECT_TRUE(e.fileChunks[i] == sent[i]) << "chunk " << i;
    return 0;
  });
}

TEST(PeerE2E, CloseHereIsNoticedThereAndNotReportedHere) {
  PeerPair pair("agent");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  const auto closedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(pair.peer->close());
  ASSERT_TRUE(pair.remote->waitFor("disconnect", 5s)) << pair.remote->stderrText();
  const auto noticed = std::chrono::steady_clock::now() - closedAt;
  EXPECT_LT(noticed, 3s);

  EXPECT_EQ(pair.peer->sendChat("x").errorText(), "chat channel not ready");
  EXPECT_EQ(pair.peer->sendControl("x").errorText(), "control channel not ready");
  EXPECT_EQ(pair.peer->sendFileControl("x").errorText(), "files channel not ready");
  EXPECT_EQ(sendOnProbe(*pair.remote, {{"cmd", "send"}, {"what", "chat"}, {"data", "late"}}),
            "chat channel not ready");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pair.events.read([](auto& e) { return e.disconnects; }), 0);
  EXPECT_EQ(pair.remote->count("disconnect"), 1u);
  EXPECT_NE(pair.remote->stderrText().find(R"("state":"closed","target":"test-process")"), std::string::npos);
}

TEST(PeerE2E, CloseThereIsNoticedHereOnce) {
  PeerPair pair("operator");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  pair.remote->send({{"cmd", "close"}});
  ASSERT_TRUE(waitUntil([&] { return pair.events.read([](auto& e) { return e.disconnects > 0; }); }, 5s));
  EXPECT_FALSE(pair.input->isOpen());
  EXPECT_EQ(pair.peer->sendChat("x").errorText(), "chat channel not ready");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pair.events.read([](auto& e) { return e.disconnects; }), 1);
  EXPECT_EQ(pair.remote->count("disconnect"), 0u);
}

TEST(PeerE2E, PeerMayBeClosedAndDestroyedFromItsOwnCallbacks) {
  PeerPair pair("agent");
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
  std::atomic<bool> closedInCallback{false};
  std::atomic<bool> destroyed{false};
  pair.peer->handlers().onChatMessage = [&](std::string) { closedInCallback = pair.peer->close().ok(); };
  ASSERT_EQ(sendOnProbe(*pair.remote, {{"cmd", "send"}, {"what", "chat"}, {"data", "close now"}}), "");
  ASSERT_TRUE(waitUntil([&] { return closedInCallback.load(); }, 5s));

  // A second pair whose peer is destroyed by its own disconnect callback.
  PeerPair other("agent");
  ASSERT_TRUE(other.connect()) << other.remote->stderrText();
  other.peer->handlers().onDisconnect = [&] {
    other.remote->routeTo(nullptr);
    other.peer.reset();
    destroyed = true;
  };
  other.remote->send({{"cmd", "close"}});
  ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }, 5s));
}

TEST(PeerE2E, EmptyIceListWithAPublicStunDefaultStillConnects) {
  PeerOptions options = PeerPair::loopbackOptions();
  options.publicStunUrls = {"stun:127.0.0.1:3478"};  // nothing answers there; host candidates suffice
  PeerPair pair("operator", options, {"--loopback", "--stun", "stun:127.0.0.1:3478"});
  ASSERT_TRUE(pair.connect()) << pair.remote->stderrText();
}

}  // namespace
}  // namespace velmor::webrtc::testing
