// The session controller against fake peers and a recorded signalling channel: who may change a
// session, one session per request however the requests race, held-back signals.
#include <gtest/gtest.h>

#include <thread>

#include "app/internal/auth/unattended_password.h"
#include "tests/controller/controller_harness.h"

namespace velmor::test {
namespace {

using proto::SignalKind;

// The session's peer, an unrelated sender, and a second requester that can replace the first
// session.
constexpr const char* kPeer = "222222222";
constexpr const char* kStranger = "333333333";
constexpr const char* kOther = "444444444";

// An operator session with kPeer, running.
void startOperator(ControllerHarness& h) {
  // The peer count check shows that starting the operator session opened exactly one peer
  // connection.
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  ASSERT_TRUE(h.ctl->startOperatorSession(kPeer).ok());
  ASSERT_EQ(h.peers.count(), 1u);
}

// What a message does to a running operator session with kPeer, by sender.
struct SenderCase {
  // Used as the test-name suffix through the lambda in INSTANTIATE_TEST_SUITE_P.
  const char* name;
  SignalKind kind;
  const char* from;  // "" for a server that does not stamp senders
  bool reachesPeer;  // applied to the session's peer connection
  bool endsSession;
};

class SenderChecks : public ::testing::TestWithParam<SenderCase> {};

// `before` counts the calls the peer already has after startup, so `reachesPeer` checks only what
// this one message added.
TEST_P(SenderChecks, OnlyTheSessionPeerChangesTheSession) {
  const SenderCase c = GetParam();
  ControllerHarness h;
  startOperator(h);
  auto peer = h.peers.at(0);
  const auto before = peer->calls().size();

  // A disconnect carries no data. Every other kind carries the same answer-shaped string, because
  // only whether it reaches the peer is checked.
  if (c.kind == SignalKind::kDisconnect) {
    h.deliver(c.kind, {{"target_device_id", "111111111"}}, c.from);
  } else {
    h.deliverSignal(c.kind, R"({"type":"answer","sdp":"v=0"})", c.from);
  }
  h.settle();

  EXPECT_EQ(peer->calls().size() > before, c.reachesPeer);
  EXPECT_EQ(peer->closes.load() > 0, c.endsSession);
  EXPECT_EQ(h.eventCount("session:ended"), c.endsSession ? 1 : 0);
  // A history row is open while its session runs, so 1 means the session survived and 0 means it
  // was ended and recorded.
  EXPECT_EQ(h.historyRows(/*open=*/true), c.endsSession ? 0 : 1);
}

// A dashed form of the peer's id and an unstamped message both count as the peer. The peer's
// disconnect ends the session but adds no call, because close is counted in `closes`, not in
// `calls()`.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderChecks,
    ::testing::Values(SenderCase{"StrangersDisconnect", SignalKind::kDisconnect, kStranger, false, false},
                      SenderCase{"StrangersAnswer", SignalKind::kWebRTCAnswer, kStranger, false, false},
                      SenderCase{"StrangersOffer", SignalKind::kWebRTCOffer, kStranger, false, false},
                      SenderCase{"StrangersCandidate", SignalKind::kWebRTCIce, kStranger, false, false},
                      SenderCase{"PeersAnswer", SignalKind::kWebRTCAnswer, kPeer, true, false},
                      SenderCase{"PeersDashedId", SignalKind::kWebRTCIce, "222-222-222", true, false},
                      SenderCase{"UnstampedAnswer", SignalKind::kWebRTCAnswer, "", true, false},
                      SenderCase{"PeersDisconnect", SignalKind::kDisconnect, kPeer, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// connect() asked kPeer, so only kPeer's response produces a connect:response event.
TEST(SessionController, AStrangerCannotAnswerForTheDeviceAsked) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  h.deliver(SignalKind::kConnectResponse, {{"target_device_id", "111111111"}, {"accepted", true}}, kStranger);
  h.settle();
  EXPECT_EQ(h.eventCount("connect:response"), 0);
  h.deliver(SignalKind::kConnectResponse, {{"target_device_id", "111111111"}, {"accepted", true}}, kPeer);
  h.settle();
  EXPECT_EQ(h.eventCount("connect:response"), 1);
}

// Signals that arrive before the operator session exists are held. On start the offer is applied
// and answered first, then the ICE candidates follow in arrival order. The stranger's candidate is
// dropped.
TEST(SessionController, HeldSignalsAreReplayedInArrivalOrderAndOnlyThePeers) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  h.deliverSignal(SignalKind::kWebRTCOffer, "offer-1", kPeer);
  h.deliverSignal(SignalKind::kWebRTCIce, "ice-2", kPeer);
  h.deliverSignal(SignalKind::kWebRTCIce, "stranger", kStranger);
  h.deliverSignal(SignalKind::kWebRTCIce, "ice-3", kPeer);
  h.settle();
  ASSERT_TRUE(h.ctl->startOperatorSession(kPeer).ok());

  EXPECT_EQ(h.peers.at(0)->calls(),
            (std::vector<std::string>{"remote:offer-1", "create-answer", "ice:ice-2", "ice:ice-3"}));
}

// With kMaxHeldSignals + 44 sent, only the newest kMaxHeldSignals survive: the first kept is
// number 44 and the last is number sent - 1, whatever the bound is.
TEST(SessionController, HeldSignalsStayBoundedKeepingTheNewest) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  const size_t sent = controller::kMaxHeldSignals + 44;
  for (size_t i = 0; i < sent; ++i) h.deliverSignal(SignalKind::kWebRTCIce, std::to_string(i), kPeer);
  h.settle();
  ASSERT_TRUE(h.ctl->startOperatorSession(kPeer).ok());

  const auto calls = h.peers.at(0)->calls();
  ASSERT_EQ(calls.size(), controller::kMaxHeldSignals);
  EXPECT_EQ(calls.front(), "ice:" + std::to_string(sent - controller::kMaxHeldSignals));
  EXPECT_EQ(calls.back(), "ice:" + std::to_string(sent - 1));
}

// The second connect discards what was held for the first, so the new peer receives nothing.
TEST(SessionController, ConnectDropsSignalsHeldForAnEarlierAttempt) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  h.deliverSignal(SignalKind::kWebRTCIce, "old", kPeer);
  h.settle();
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  ASSERT_TRUE(h.ctl->startOperatorSession(kPeer).ok());
  EXPECT_TRUE(h.peers.at(0)->calls().empty());
}

TEST(SessionController, AnAcceptAndAPasswordRequestTogetherBuildOneSession) {
  // A hash is set so the password-mode request can be granted.
  ControllerHarness h(auth::hashArgon2id("correct horse").value());
  h.requestFrom(kPeer);
  // The password request and the user's accept race from two threads, as the signalling read
  // loop and a bridge call do.
  std::thread accept([&] { EXPECT_TRUE(h.ctl->acceptConnection(kPeer).ok()); });
  h.requestFrom(kPeer, "password");
  accept.join();
  h.settle();
  // A second settle runs the work the ICE fetch posted back after the first settle.
  h.settle();  // the password path's start finishes after its ICE fetch

  // Exactly one peer and one open history row show the racing requests built a single session.
  // Ending it then moves that row to closed.
  EXPECT_EQ(h.peers.count(), 1u);
  EXPECT_EQ(h.historyRows(/*open=*/true), 1);

  h.ctl->endSession();
  EXPECT_EQ(h.historyRows(/*open=*/true), 0);
  EXPECT_EQ(h.historyRows(/*open=*/false), 1);
}

TEST(SessionController, UnattendedRequestsRefusedWithoutASession) {
  struct Case {
    const char* name;
    std::string hash;
    // Neither case creates a peer or an incoming:request event. Each sends exactly one refusal
    // with reason wrong_password.
    std::string password;  // sent in the request, as an older operator does
  } cases[] = {
      {"a password that crossed the server", auth::hashArgon2id("correct horse").value(), "correct horse"},
      {"no unattended password set", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h(c.hash);
    nlohmann::json p{{"target_device_id", "111111111"}, {"mode", "password"}};
    if (!c.password.empty()) p["password"] = c.password;
    h.deliver(SignalKind::kConnectRequest, p, kPeer);
    h.settle();
    EXPECT_EQ(h.peers.count(), 0u);
    const auto sent = h.signals->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, SignalKind::kConnectResponse);
    EXPECT_EQ(sent[0].second["accepted"], false);
    EXPECT_EQ(sent[0].second["reason"], "wrong_password");
    EXPECT_EQ(h.eventCount("incoming:request"), 0);
  }
}

// Two requests are pending. Accepting kOther replaces kPeer's session, and during that close
// `sayOnClose` makes the old peer send a disconnect on control.
TEST(SessionController, ALateEndFromAReplacedSessionLeavesItsSuccessorAlone) {
  ControllerHarness h;
  h.requestFrom(kPeer);
  h.requestFrom(kOther);
  ASSERT_TRUE(h.ctl->acceptConnection(kPeer).ok());
  // The first session's peer says goodbye while it is being replaced.
  h.peers.at(0)->sayOnClose = R"({"type":"disconnect"})";
  ASSERT_TRUE(h.ctl->acceptConnection(kOther).ok());
  h.settle();

  ASSERT_EQ(h.peers.count(), 2u);
  // The old session's late goodbye must not close the new peer or emit session:ended. History ends
  // with one closed row for the old session and one open row for the new one.
  EXPECT_EQ(h.peers.at(1)->closes.load(), 0) << "the successor was closed by its predecessor's end";
  EXPECT_EQ(h.eventCount("session:ended"), 0);
  EXPECT_EQ(h.historyRows(/*open=*/true), 1);
  EXPECT_EQ(h.historyRows(/*open=*/false), 1);
}

TEST(SessionController, ThePeersGoodbyeOnControlEndsTheSessionOnce) {
  ControllerHarness h;
  startOperator(h);
  h.peers.at(0)->playControl(R"({"type":"disconnect"})");
  h.settle();
  EXPECT_EQ(h.eventCount("session:ended"), 1);
  EXPECT_EQ(h.historyRows(/*open=*/true), 0);
  // After the goodbye there is no session, so chat fails with kNoActiveSession.
  EXPECT_EQ(h.ctl->sendChatMessage("hello").errorText(), controller::kNoActiveSession);
}

TEST(SessionController, LosingThePeerEndsTheSessionOnEitherSide) {
  // The agent side starts through request and accept, the operator side through startOperator. In
  // both, playLoss fires onDisconnect, which must close the peer exactly once.
  for (bool agent : {true, false}) {
    SCOPED_TRACE(agent ? "agent" : "operator");
    ControllerHarness h;
    if (agent) {
      h.requestFrom(kPeer);
      ASSERT_TRUE(h.ctl->acceptConnection(kPeer).ok());
    } else {
      startOperator(h);
    }
    h.peers.at(0)->playLoss();
    h.settle();
    EXPECT_EQ(h.peers.at(0)->closes.load(), 1);
    EXPECT_EQ(h.eventCount("session:ended"), 1);
    EXPECT_EQ(h.historyRows(/*open=*/true), 0);
  }
}

TEST(SessionController, AnAgentSessionThatCannotCaptureFailsTheAcceptAndRecordsNothing) {
  ControllerHarness h;
  // No screen: the capturer does not open.
  h.ctl.reset();
  controller::ControllerDeps deps;
  deps.signals = h.signals;
  deps.sessionServices = [&] {
    session::Services s;
    s.openPeer = h.peers.factory();
    s.openCapturer = []() -> Result<std::unique_ptr<platform::Capturer>> {
      return Error{"no active displays found"};
    };
    return s;
  };
  deps.database = h.database;
  h.ctl = std::make_unique<controller::SessionController>(std::move(deps));

  h.requestFrom(kPeer);
  // The accept returns the capture error text. No history row is opened and no session exists
  // afterwards.
  EXPECT_EQ(h.ctl->acceptConnection(kPeer).errorText(), "no active displays found");
  EXPECT_EQ(h.historyRows(/*open=*/true), 0);
  EXPECT_EQ(h.ctl->switchMonitor(0).errorText(), controller::kNoActiveSession);
  // The operator is never told "accepted"; it is told why instead.
  const auto sent = h.signals->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, SignalKind::kDisconnect);
  EXPECT_EQ(sent[0].second,
            (nlohmann::ordered_json{{"target_device_id", kPeer}, {"reason", "no active displays found"}}));
}

// In password mode the start finishes after an ICE fetch that leaves the executor, so the test
// polls until the peer has a call instead of settling once.
TEST(SessionController, TheAgentAnswersAcceptedOnceItsSessionRunsAndOffersAfter) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "accept");
    ControllerHarness h(auth::hashArgon2id("correct horse").value());
    if (password) {
      h.requestFrom(kPeer, "password");
      ASSERT_TRUE(h.waitUntil([&] { return h.peers.count() == 1 && !h.peers.at(0)->calls().empty(); }));
    } else {
      h.requestFrom(kPeer);
      ASSERT_TRUE(h.ctl->acceptConnection(kPeer).ok());
    }
    const auto sent = h.signals->sent();
    // Exactly one signal goes out, accepted, and the peer's only call is the offer. The zero
    // session:started count is checked in both iterations.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, SignalKind::kConnectResponse);
    EXPECT_EQ(sent[0].second["accepted"], true);
    ASSERT_EQ(h.peers.count(), 1u);
    EXPECT_EQ(h.peers.at(0)->calls(), std::vector<std::string>{"create-offer"});
    // A session accepted by password is locked: the UI hears of it once the password is right.
    EXPECT_EQ(h.eventCount("session:started"), 0);
  }
}

TEST(SessionController, TheOperatorShowsWhyTheAgentCouldNotStart) {
  ControllerHarness h;
  ASSERT_TRUE(h.ctl->connect(kPeer, "confirm", "").ok());
  h.deliver(SignalKind::kDisconnect, {{"target_device_id", "111111111"}, {"reason", "open display: :99"}},
            kPeer);
  h.settle();
  // Holds `mu` while reading `events` directly. The guard is destroyed before `h`, so the harness
  // shutdown runs unlocked.
  std::lock_guard lock(h.mu);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].first, "session:ended");
  // The disconnect arrives before any session exists, and its reason is the only event, carried by
  // session:ended.
  EXPECT_EQ(h.events[0].second, (nlohmann::json{{"reason", "open display: :99"}}));
}

}  // namespace
}  // namespace velmor::test
