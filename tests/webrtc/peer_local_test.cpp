// Peer behaviour that needs no second party: errors, sends before open, the offer and its
// candidates as they are handed to the sender.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/internal/webrtc/peer.h"
#include "common/log.h"

namespace velmor::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Records every signal the Peer hands to its sender, in arrival order. The mutex guards `signals`,
// and the condition variable wakes waitCount each time a signal is appended.
struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> signals;

  // The sender captures `this`, so the Sent must outlive every Peer built with it; each test here
  // declares Sent before its Peer, so the Peer is destroyed first. The middle argument is ignored
  // and every send reports success, so the Peer never sees a send failure.
  MessageSender sender() {
    return [this](std::string_view kind, const std::string&, const std::string& data) {
      std::lock_guard lock(mu);
      signals.emplace_back(kind, data);
      cv.notify_all();
      return Status::success();
    };
  }
  // Returns true once at least n signals have arrived and false if the timeout passes first. The
  // predicate form also counts signals appended before the wait began and rides out spurious
  // wakeups.
  bool waitCount(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return signals.size() >= n; });
  }
};

// Default options for makePeer: only addLoopbackCandidates is set, and everything else keeps
// PeerOptions' defaults.
PeerOptions loopback() {
  PeerOptions o;
  o.addLoopbackCandidates = true;
  return o;
}

// Creates a Peer with no ICE servers. On failure the EXPECT records the error text and nullptr is
// returned.
std::unique_ptr<Peer> makePeer(Sent& sent, PeerOptions options = loopback()) {
  auto r = Peer::create("123456789", sent.sender(), {}, std::move(options));
  EXPECT_TRUE(r) << r.errorText();
  return r ? std::move(r.value()) : nullptr;
}

// A well-formed candidate, used where decoding must succeed so that the later check (no remote
// description, closed peer) is what produces the error.
constexpr const char* kCandidate =
    R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMid":"0","sdpMLineIndex":0})";

// An http URL is refused at creation. The expected text shows "new peer connection: " placed in
// front of the ICE server error.
TEST(PeerLocal, CreateRejectsAnInvalidIceServer) {
  Sent sent;
  auto r = Peer::create("1", sent.sender(), {{{"http://relay.example.org"}, "", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errorText(), "new peer connection: invalid ICE server URL \"http://relay.example.org\"");
}

// Each send names its own channel in the error, and both file sends report the files channel. The
// checks run at three stages: before setup, after agentSetup while the channels are still
// connecting, and on an operator Peer whose input channel exists but nothing has been announced.
TEST(PeerLocal, SendsFailWithNotReadyUntilChannelsOpen) {
  Sent sent;
  auto agent = makePeer(sent);
  auto expectNotReady = [](Peer& p) {
    const std::vector<uint8_t> chunk(10, 1);
    EXPECT_EQ(p.sendChat("hi").errorText(), "chat channel not ready");
    EXPECT_EQ(p.sendFileControl("{}").errorText(), "files channel not ready");
    EXPECT_EQ(p.sendFileChunk(chunk).errorText(), "files channel not ready");
    EXPECT_EQ(p.sendControl("{}").errorText(), "control channel not ready");
  };
  expectNotReady(*agent);  // no channel yet
  ASSERT_TRUE(agent->agentSetup());
  ASSERT_TRUE(agent->channel("chat"));
  EXPECT_FALSE(agent->channel("chat")->isOpen());
  expectNotReady(*agent);  // channels exist but are still connecting

  // operatorSetup hands back the input channel it created. Sending on that channel fails until it
  // opens.
  auto op = makePeer(sent);
  auto input = op->operatorSetup();
  ASSERT_TRUE(input) << input.errorText();
  EXPECT_EQ((*input)->label(), "input");
  EXPECT_FALSE((*input)->isOpen());
  EXPECT_FALSE((*input)->sendText("{}"));
  expectNotReady(*op);  // nothing announced yet
}

// Covers four bad descriptions and five bad candidates. The last candidate is valid JSON, yet it
// is still expected to fail with the decoding prefix rather than a later error.
TEST(PeerLocal, DecodingErrorsCarryTheirPrefixes) {
  Sent sent;
  auto peer = makePeer(sent);
  ASSERT_TRUE(peer->operatorSetup());
  struct Case {
    const char* json;
    bool description;
  };
  for (const Case& c :
       {Case{"", true}, Case{"{", true}, Case{R"({"type":"bogus","sdp":""})", true},
        Case{R"({"type":"offer","sdp":7})", true}, Case{"", false}, Case{"[1,2", false},
        Case{R"({"candidate":5})", false}, Case{R"({"candidate":"c","sdpMLineIndex":"x"})", false},
        Case{R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9","sdpMLineIndex":0})", false}}) {
    // The flag chooses the entry point and therefore which prefix is expected.
    const Status st = c.description ? peer->setRemoteDescription(c.json) : peer->addICECandidate(c.json);
    ASSERT_FALSE(st) << c.json;
    EXPECT_TRUE(st.errorText().starts_with(c.description ? "unmarshal sdp: " : "unmarshal ice candidate: "))
        << st.errorText();
  }
  // Well-formed JSON whose SDP the stack cannot use is the stack's error, not a decoding one.
  const Status bad = peer->setRemoteDescription(R"({"type":"offer","sdp":"v=0\r\n"})");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.errorText().starts_with("unmarshal"));
}

// The candidate itself is well formed, so the refusal comes from the missing remote description
// and carries the Peer's own message.
TEST(PeerLocal, CandidateBeforeRemoteDescriptionIsAnError) {
  Sent sent;
  auto peer = makePeer(sent);
  ASSERT_TRUE(peer->operatorSetup());
  const Status st = peer->addICECandidate(kCandidate);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.errorText(), "remote description not set");
}

// The offer must be the first signal and describe a data channel section. Every later signal must
// be a candidate whose mid and ufrag match the offer and whose media line index is 0.
TEST(PeerLocal, OfferDescribesTheDataSectionAndCandidatesFollowIt) {
  Sent sent;
  auto peer = makePeer(sent);
  ASSERT_TRUE(peer->agentSetup());
  ASSERT_TRUE(peer->agentCreateOffer());
  // A count of 2 means the offer plus at least one candidate. Both arrive through the sender after
  // agentCreateOffer has returned.
  ASSERT_TRUE(sent.waitCount(2, 10s)) << "no candidate after the offer";

  // The lock is held for the rest of the test so the sender thread cannot append to `signals` and
  // reallocate it while it is read; later candidates wait in the sender until the test returns.
  std::lock_guard lock(sent.mu);
  ASSERT_EQ(sent.signals[0].first, "webrtc-offer");
  const json offer = json::parse(sent.signals[0].second);
  EXPECT_EQ(offer.at("type"), "offer");
  const std::string sdp = offer.at("sdp");
  EXPECT_NE(sdp.find("m=application"), std::string::npos);
  EXPECT_NE(sdp.find("webrtc-datachannel"), std::string::npos);
  const auto ufragAt = sdp.find("a=ice-ufrag:");
  ASSERT_NE(ufragAt, std::string::npos);
  // 12 is the length of "a=ice-ufrag:", and the value runs to the first CR or LF. For example,
  // with "a=ice-ufrag:Ab12\r\n" at offset 100, the line ends at 116 and substr(112, 4) gives
  // "Ab12".
  const std::string ufrag = sdp.substr(ufragAt + 12, sdp.find_first_of("\r\n", ufragAt) - ufragAt - 12);
  const auto midAt = sdp.find("a=mid:");
  ASSERT_NE(midAt, std::string::npos);
  // 6 is the length of "a=mid:". Only the first a=mid is read, which fits the sdpMLineIndex of 0
  // checked below.
  const std::string mid = sdp.substr(midAt + 6, sdp.find_first_of("\r\n", midAt) - midAt - 6);

  // The set inspected is fixed by the held lock, even if more candidates were produced after
  // waitCount returned.
  for (size_t i = 1; i < sent.signals.size(); ++i) {
    ASSERT_EQ(sent.signals[i].first, "webrtc-ice");
    const json c = json::parse(sent.signals[i].second);
    EXPECT_TRUE(c.at("candidate").get<std::string>().starts_with("candidate:")) << c;
    EXPECT_EQ(c.at("sdpMLineIndex"), 0);
    EXPECT_EQ(c.at("sdpMid"), mid);
    EXPECT_EQ(c.at("usernameFragment"), ufrag);
  }
}

// A second close still succeeds. After close, sends report not ready, offer creation reports a
// closed connection, and a candidate is refused (its text is not checked).
TEST(PeerLocal, ClosedPeerRefusesEverythingAndCloseIsIdempotent) {
  Sent sent;
  auto peer = makePeer(sent);
  ASSERT_TRUE(peer->agentSetup());
  ASSERT_TRUE(peer->close());
  ASSERT_TRUE(peer->close());
  EXPECT_EQ(peer->sendChat("x").errorText(), "chat channel not ready");
  EXPECT_EQ(peer->agentCreateOffer().errorText(), "create offer: peer connection closed");
  EXPECT_FALSE(peer->addICECandidate(kCandidate));
}

// Odd rounds (1 and 3) run agentCreateOffer on another thread, sleep 1 or 3 ms, and join before
// destroying. Because signals keep arriving after the call returns, destruction can overlap that
// work. Even rounds destroy right after setup. The test only requires that reset returns.
TEST(PeerLocal, DestroyingRightAfterCreationOrMidOfferReturns) {
  for (int i = 0; i < 5; ++i) {
    Sent sent;
    auto peer = makePeer(sent);
    ASSERT_TRUE(peer->agentSetup());
    if (i % 2) {
      std::thread t([&] { (void)peer->agentCreateOffer(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(i));
      t.join();
    }
    peer.reset();
  }
}

// Log lines go to stdout; this sends them to a file for the duration of a test.
class StdoutCapture {
 public:
  // stdout is flushed first so text already buffered goes to the real stdout. Then fd 1 is saved
  // and pointed at a per-process file; closing fd afterwards leaves fd 1 as the file's only
  // descriptor. The pid in the path keeps concurrent test processes from sharing a file.
  StdoutCapture() : path_("/tmp/webrtc_log_" + std::to_string(getpid()) + ".txt") {
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  // Must be called once before the object goes away, since nothing else restores fd 1. It flushes
  // so everything written during the capture lands in the file, restores stdout, then reads the
  // file whole and deletes it.
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(path_);
    return ss.str();
  }

 private:
  std::string path_;
  // Duplicate of the original stdout, valid from the constructor until finish.
  int saved_ = -1;
};

// The sender fails for candidates only. Each failure must be logged at DEBUG with its error text,
// and closing must log an INFO state line with the target. The debug level is set before
// capturing, and the Peer is destroyed while capture is still running so its closed-state line is
// recorded.
TEST(PeerLocal, CandidatesThatCannotBeSentAreLoggedAtDebugLevel) {
  std::mutex mu;
  std::condition_variable cv;
  int iceAttempts = 0;
  auto created = Peer::create(
      "1",
      [&](std::string_view kind, const std::string&, const std::string&) -> Status {
        // Offers and other kinds succeed, so only candidates produce the logged failure.
        if (kind != kIceKind) return Status::success();
        std::lock_guard lock(mu);
        ++iceAttempts;
        cv.notify_all();
        return Error{"ws not connected"};
      },
      {}, loopback());
  ASSERT_TRUE(created);
  auto peer = std::move(created.value());
  ASSERT_TRUE(peer->agentSetup());
  log::setMinLevel(log::Level::kDebug);
  StdoutCapture capture;
  const Status offered = peer->agentCreateOffer();
  bool attempted = false;
  {
    std::unique_lock lock(mu);
    attempted = cv.wait_for(lock, 10s, [&] { return iceAttempts > 0; });
  }
  peer.reset();
  const std::string logged = capture.finish();
  log::setMinLevel(log::Level::kInfo);
  // The assertions come after finish and the level reset, so a failing one cannot return early
  // with stdout still redirected or debug logging left on.
  ASSERT_TRUE(offered);
  ASSERT_TRUE(attempted);
  EXPECT_NE(logged.find(R"("level":"DEBUG","msg":"send ice candidate","err":"ws not connected")"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(R"("level":"INFO","msg":"webrtc state","state":"closed","target":"1")"),
            std::string::npos)
      << logged;
}

// Each entry in /proc/self/task is one thread of this process, so this counts live threads on
// Linux.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Two batches of three create/offer/destroy rounds, with the thread count compared after a warm-up
// batch. The result of waitCount is ignored; a round only needs gathering to have started.
TEST(PeerLocal, DestroyedPeersLeaveNoThreadsBehind) {
  auto cycle = [] {
    for (int i = 0; i < 3; ++i) {
      Sent sent;
      auto peer = makePeer(sent);
      ASSERT_TRUE(peer->agentSetup());
      ASSERT_TRUE(peer->agentCreateOffer());
      sent.waitCount(2, 5s);
    }
  };
  cycle();  // lets GStreamer's own thread pools reach their resting size
  const size_t before = threadCount();
  cycle();
  // A leaked peer would keep at least five threads (ICE agent, our executors); pooled streaming
  // threads may differ by one or two.
  EXPECT_LE(threadCount(), before + 2);
}

}  // namespace
}  // namespace velmor::webrtc
