// Who gets in: a request must be pending to be accepted, an unattended session stays locked until
// its password (sent on the encrypted control channel) is right, guessing is slowed and then
// suspended, and what a peer sends cannot pose as someone else.
#include <gtest/gtest.h>

#include "app/internal/auth/unattended_password.h"
#include "app/internal/session/control_message.h"
#include "tests/controller/controller_harness.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using proto::SignalKind;

constexpr const char* kPeer = "222222222";
constexpr const char* kOther = "444444444";
constexpr const char* kPassword = "correct horse";

std::string unlock(const std::string& password) {
  return session::encode(session::ControlMessage{.type = "unlock", .password = password});
}

size_t countCalls(FakePeer& peer, const std::string& prefix) {
  size_t n = 0;
  for (const auto& c : peer.calls()) n += c.rfind(prefix, 0) == 0;
  return n;
}

// The agent's answers and goodbyes, as sent through the server.
std::vector<std::string> sentKinds(ControllerHarness& h) {
  std::vector<std::string> out;
  for (const auto& [kind, payload] : h.signals->sent()) {
    std::string k(proto::kindName(kind));
    if (payload.contains("reason")) k += ":" + payload["reason"].get<std::string>();
    out.push_back(k);
  }
  return out;
}

TEST(AcceptConnection, OnlyForARequestThatIsPending) {
  struct Case {
    const char* name;
    std::function<void(ControllerHarness&)> before;
    bool accepted;
  } cases[] = {
      {"no request at all", [](ControllerHarness&) {}, false},
      {"a request from another device", [](ControllerHarness& h) { h.requestFrom(kOther); }, false},
      {"a pending request", [](ControllerHarness& h) { h.requestFrom(kPeer); }, true},
      {"a pending request, dashed ID", [](ControllerHarness& h) { h.requestFrom("222-222-222"); }, true},
      {"a request past its life",
       [](ControllerHarness& h) {
         h.requestFrom(kPeer);
         h.advance(controller::kRequestLife + 1s);
       },
       false},
      {"a request already rejected",
       [](ControllerHarness& h) {
         h.requestFrom(kPeer);
         ASSERT_TRUE(h.ctl->rejectConnection(kPeer).ok());
       },
       false},
      {"a request already accepted",
       [](ControllerHarness& h) {
         h.requestFrom(kPeer);
         ASSERT_TRUE(h.ctl->acceptConnection(kPeer).ok());
         h.ctl->endSession();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    c.before(h);
    const size_t sentBefore = h.signals->sent().size();
    const size_t peersBefore = h.peers.count();
    const Status st = h.ctl->acceptConnection(kPeer);
    EXPECT_EQ(st.ok(), c.accepted) << st.errorText();
    if (!c.accepted) {
      EXPECT_EQ(st.errorText(), "no pending request from 222222222");
      EXPECT_EQ(h.signals->sent().size(), sentBefore) << "a refused accept sends nothing";
      EXPECT_EQ(h.peers.count(), peersBefore) << "and shares nothing";
    }
  }
}

// An agent with an unattended password, and the locked session a password request built.
struct LockedAgent {
  ControllerHarness h{auth::hashArgon2id(kPassword).value()};
  std::shared_ptr<FakePeer> peer;

  explicit LockedAgent(const std::string& from = kPeer) { request(from); }
  void request(const std::string& from) {
    const size_t before = h.peers.count();
    h.requestFrom(from, "password");
    ASSERT_TRUE(h.waitUntil([&] { return h.peers.count() == before + 1; }));
    peer = h.peers.at(before);
    // Answered (or turned away): the offer follows the answer.
    ASSERT_TRUE(
        h.waitUntil([&] { return countCalls(*peer, "create-offer") == 1 || peer->closes.load() > 0; }));
    peer->playControlOpen();
  }
  // The operator's first control message; waits until the agent's verdict has been acted on: the
  // session started, or this one closed.
  void sendPassword(const std::string& password) {
    const int started = h.eventCount("session:started");
    peer->playControl(unlock(password));
    ASSERT_TRUE(h.waitUntil([&] { return countCalls(*peer, "control:{\"type\":\"unlock-result\"") == 1; }));
    ASSERT_TRUE(
        h.waitUntil([&] { return h.eventCount("session:started") > started || peer->closes.load() > 0; }));
  }
};

TEST(UnattendedAccess, TheSessionIsLockedUntilThePasswordArrivesOnControl) {
  LockedAgent a;
  // Accepted and offered, but nothing of this machine leaves, and nothing is obeyed.
  EXPECT_EQ(sentKinds(a.h), std::vector<std::string>{"connect-response"});
  a.peer->playControl(session::encode(session::ControlMessage{.type = "exec-command", .execId = "e1"}));
  a.peer->playChat(R"({"text":"hi"})");
  std::this_thread::sleep_for(100ms);
  a.h.settle();
  EXPECT_EQ(countCalls(*a.peer, "control:"), 0u) << "no monitors, report or command result while locked";
  EXPECT_EQ(a.h.eventCount("agent:frame"), 0) << "no capture while locked";
  EXPECT_EQ(a.h.eventCount("chat:message"), 0);
  EXPECT_EQ(a.h.eventCount("session:started"), 0);
  EXPECT_EQ(a.h.historyRows(/*open=*/true), 0);

  a.sendPassword(kPassword);
  EXPECT_EQ(countCalls(*a.peer, R"(control:{"type":"unlock-result"})"), 1u);
  ASSERT_TRUE(a.h.waitUntil([&] { return a.h.eventCount("agent:frame") > 0; }));
  EXPECT_TRUE(a.h.waitUntil([&] { return countCalls(*a.peer, R"(control:{"type":"monitors")") == 1u; }))
      << "told once unlocked";
  const nlohmann::json started{{"peerDeviceID", kPeer}, {"role", "agent"}};
  EXPECT_EQ(a.h.eventsNamed("session:started"), std::vector<nlohmann::json>{started});
  EXPECT_EQ(a.h.historyRows(/*open=*/true), 1);
  EXPECT_EQ(a.h.eventCount("unattended:failed"), 0);
}

TEST(UnattendedAccess, AWrongPasswordIsAnsweredOnControlAndEndsTheSession) {
  LockedAgent a;
  a.sendPassword("wrong horse");
  EXPECT_EQ(countCalls(*a.peer, R"(control:{"type":"unlock-result","exec_error":"wrong_password"})"), 1u);
  ASSERT_TRUE(a.h.waitUntil([&] { return a.peer->closes.load() == 1; }));
  EXPECT_EQ(a.h.eventCount("session:started"), 0);
  EXPECT_EQ(a.h.eventCount("session:ended"), 0) << "the UI never saw this session";
  EXPECT_EQ(a.h.historyRows(/*open=*/true) + a.h.historyRows(/*open=*/false), 0);
  const nlohmann::json failed{{"count", 1}, {"lastRequester", kPeer}, {"suspendedSeconds", 0}};
  EXPECT_EQ(a.h.eventsNamed("unattended:failed"), std::vector<nlohmann::json>{failed});
  // A second try on the same session is not checked: guesses cost a request each.
  a.peer->playControl(unlock(kPassword));
  a.h.settle();
  EXPECT_EQ(a.h.eventCount("session:started"), 0);
}

TEST(UnattendedAccess, AWrongPasswordLeavesTheRunningSessionAlone) {
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    LockedAgent a;
    a.sendPassword(kPassword);
    auto running = a.peer;
    // Someone else tries while the first operator works.
    a.request(kOther);
    EXPECT_EQ(running->closes.load(), 0) << "an unchecked password ends nothing";
    a.sendPassword(right ? kPassword : "wrong horse");
    ASSERT_TRUE(a.h.waitUntil([&] { return running->closes.load() == (right ? 1 : 0); }));
    EXPECT_EQ(a.h.eventCount("session:ended"), 0);
    // The session the UI acts on is the one that holds.
    ASSERT_TRUE(a.h.ctl->sendChatMessage("still here").ok());
    EXPECT_EQ(countCalls(*(right ? a.peer : running), "chat:"), 1u);
  }
}

TEST(UnattendedAccess, RepeatedFailuresBackOffThenSuspendForEveryone) {
  LockedAgent a;
  a.sendPassword("wrong 1");
  for (int i = 2; i <= 3; ++i) {
    a.request(kPeer);
    a.sendPassword("wrong " + std::to_string(i));
  }
  // Three failures: the fourth request is turned away without a session or a check.
  const size_t peers = a.h.peers.count();
  a.h.requestFrom(kPeer, "password");
  EXPECT_EQ(a.h.peers.count(), peers);
  EXPECT_EQ(sentKinds(a.h).back(), "connect-response:too_many_attempts");
  // Another device is not held back by this one.
  a.request(kOther);
  a.sendPassword(kPassword);
  EXPECT_EQ(a.h.eventCount("session:started"), 1);
  // After a minute the first one may try again, and the right password lets it in.
  a.h.advance(61s);
  a.request(kPeer);
  a.sendPassword(kPassword);
  EXPECT_EQ(a.h.eventCount("session:started"), 2);

  // Ten failures within the hour from anyone suspend unattended access: with the three above,
  // seven more.
  for (int i = 0; i < 7; ++i) {
    a.request(std::to_string(500000000 + i));
    a.sendPassword("spray " + std::to_string(i));
  }
  const auto last = a.h.eventsNamed("unattended:failed").back();
  EXPECT_EQ(last["lastRequester"], "500000006");
  EXPECT_EQ(last["count"], 10);
  EXPECT_EQ(last["suspendedSeconds"], 15 * 60);
  EXPECT_EQ(a.h.ctl->unattendedFailures()["suspendedSeconds"], 15 * 60);
  const size_t before = a.h.peers.count();
  a.h.requestFrom("600000000", "password");
  EXPECT_EQ(a.h.peers.count(), before);
  EXPECT_EQ(sentKinds(a.h).back(), "connect-response:too_many_attempts");
  a.h.advance(15min);
  a.request("600000000");
  a.sendPassword(kPassword);
  EXPECT_EQ(a.h.eventCount("session:started"), 3);
}

TEST(UnattendedAccess, TheOperatorSendsThePasswordOnlyOnControl) {
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "accepted" : "refused");
    ControllerHarness h;
    ASSERT_TRUE(h.ctl->connect(kPeer, "password", kPassword).ok());
    const auto sent = h.signals->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, (nlohmann::ordered_json{{"target_device_id", kPeer}, {"mode", "password"}}));

    h.deliver(SignalKind::kConnectResponse, {{"target_device_id", "111111111"}, {"accepted", true}}, kPeer);
    ASSERT_TRUE(h.waitUntil([&] { return h.peers.count() == 1; }));
    h.settle();  // the peer is made while the session starts: let the start finish
    auto peer = h.peers.at(0);
    EXPECT_EQ(h.eventCount("connect:response"), 0) << "not before the agent confirms the password";
    peer->playControlOpen();
    EXPECT_EQ(peer->calls(), std::vector<std::string>{"control:" + unlock(kPassword)});

    peer->playControl(right ? R"({"type":"unlock-result"})"
                            : R"({"type":"unlock-result","exec_error":"wrong_password"})");
    h.settle();
    const nlohmann::json want{
        {"fromDeviceID", kPeer}, {"accepted", right}, {"reason", right ? "" : "wrong_password"}};
    EXPECT_EQ(h.eventsNamed("connect:response"), std::vector<nlohmann::json>{want});
    if (right) {
      // The UI's start joins the session already there.
      ASSERT_TRUE(h.ctl->startOperatorSession(kPeer).ok());
      EXPECT_EQ(h.peers.count(), 1u);
      EXPECT_EQ(h.historyRows(/*open=*/true), 1);
    } else {
      EXPECT_EQ(peer->closes.load(), 1);
      EXPECT_EQ(h.historyRows(/*open=*/true), 0);
    }
  }
}

TEST(AwaitedPeer, TrustEndsWithTheAnswerItsTimeOrAnotherSession) {
  struct Case {
    const char* name;
    std::function<void(ControllerHarness&)> between;
  } cases[] = {
      {"the request was refused",
       [](ControllerHarness& h) {
         h.deliver(SignalKind::kConnectResponse,
                   {{"target_device_id", "111111111"}, {"accepted", false}, {"reason", "rejected"}}, kPeer);
       }},
      {"the request timed out", [](ControllerHarness& h) { h.advance(controller::kRequestLife + 1s); }},
      {"a session started with someone else",
       [](ControllerHarness& h) {
         h.requestFrom(kOther);
         ASSERT_TRUE(h.ctl->acceptConnection(kOther).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
    c.between(h);
    h.settle();
    const int responses = h.eventCount("connect:response");
    h.deliver(SignalKind::kConnectResponse, {{"target_device_id", "111111111"}, {"accepted", true}}, kPeer);
    h.deliverSignal(SignalKind::kWebRTCOffer, R"({"type":"offer","sdp":"x"})", kPeer, "video");
    h.settle();
    EXPECT_EQ(h.eventCount("connect:response"), responses) << "a late answer is not believed";
    EXPECT_EQ(h.eventCount("webrtc:video:offer"), 0);
  }
}

TEST(VideoSignals, CarryTheirSender) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  h.deliverSignal(SignalKind::kWebRTCOffer, "offer-text", kPeer, "video");
  h.settle();
  const nlohmann::json offer{{"fromDeviceID", kPeer}, {"data", "offer-text"}};
  EXPECT_EQ(h.eventsNamed("webrtc:video:offer"), std::vector<nlohmann::json>{offer});
}

TEST(Chat, AReceivedMessageCannotPoseAsAnotherSenderOrOverwriteARow) {
  ControllerHarness h;
  h.requestFrom(kPeer);
  ASSERT_TRUE(h.ctl->acceptConnection(kPeer).ok());
  ASSERT_TRUE(h.ctl->sendChatMessage("mine").ok());
  const std::string mine = h.eventsNamed("chat:message").at(0)["id"];

  // The peer reuses our message's id and claims to be someone else, writing to a third device.
  h.peers.at(0)->playChat(nlohmann::json{
      {"id", mine}, {"peerDeviceID", kOther}, {"fromDeviceID", kOther}, {"text", "forged"}, {"ts", 1}}
                              .dump());
  h.settle();
  const auto shown = h.eventsNamed("chat:message").at(1);
  EXPECT_NE(shown["id"], mine);
  EXPECT_EQ(shown["fromDeviceID"], kPeer);
  EXPECT_EQ(shown["peerDeviceID"], "111111111");
  EXPECT_EQ(shown["text"], "forged");

  auto ours = h.database->scalar("SELECT COUNT(*) FROM chat_messages WHERE id = ? AND text = 'mine'", {mine});
  EXPECT_EQ(ours.value(), 1) << "our row is untouched";
  auto planted = h.database->scalar("SELECT COUNT(*) FROM chat_messages WHERE from_device_id = ?", {kOther});
  EXPECT_EQ(planted.value(), 0);
}

}  // namespace
}  // namespace velmor::test
