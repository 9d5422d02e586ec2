// The signalling client against small scripted WebSocket peers on loopback, for what a real
// server never does on purpose: rejected handshakes, oversized messages, a peer that stops
// reading, precise reconnect timing.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/internal/signaling/client.h"
#include "common/log.h"
#include "proto/envelope.h"
#include "tests/signaling/client_test_util.h"
#include "tests/signaling/support/scripted_ws_server.h"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using signaling::Client;

// A one-way gate that a failing test still opens on its way out, so no peer script is left waiting.
class Gate {
 public:
  // Opening again on destruction is harmless, and it releases any peer script still blocked in
  // wait when a failed assertion leaves the test early.
  ~Gate() { open(); }
  void open() {
    open_ = true;
    open_.notify_all();
  }
  // Blocks while the flag is false; it returns for good once open has set it and notified.
  void wait() { open_.wait(false); }

 private:
  std::atomic<bool> open_{false};
};

template <class T>
T getWithin(std::future<T> f, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // On a timeout the failure is recorded without being fatal and a default T is returned, so the
  // test goes on; get is only called on a ready future.
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "timed out waiting for the peer";
    return T{};
  }
  return f.get();
}

// The URL points at the port that closedPort gives, so dialling it fails; the backoff test expects
// the logged error to begin with "dial: ".
std::string deadURL() {
  return "http://127.0.0.1:" + std::to_string(closedPort());
}

// An envelope of exactly `size` bytes once encoded.
std::string envelopeOfSize(std::string_view kind, std::size_t size) {
  // Overhead is the encoded size with an empty string payload, and each padding 'x' adds one byte.
  // So if the empty envelope took 40 bytes, size 32768 would pad with 32728 characters. size must
  // be at least the overhead.
  const std::size_t overhead = proto::encodeEnvelope(kind, "").size();
  return proto::encodeEnvelope(kind, std::string(size - overhead, 'x'));
}

// A sleeper that records every requested delay and ends the run after `stopAfter` of them.
Client::Options recordingSleeper(Recorder& rec, std::size_t stopAfter) {
  Client::Options o;
  // The counter is shared so that copies of the sleeper count together. The sleeper never really
  // waits, so delays are recorded without time passing; returning false ends run. With stopAfter
  // 1, the first call gives 1 < 1, which is false; with 8, exactly eight delays are recorded.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  o.sleeper = [&rec, count, stopAfter](std::stop_token, std::chrono::nanoseconds d) {
    rec.sleptFor(d);
    return ++*count < stopAfter;
  };
  return o;
}

TEST(ClientScripted, RegistersOnTheSignalingPathAndReportsStatusOncePerConnection) {
  std::promise<nlohmann::json> registerPayload;
  std::promise<std::string> target;
  ScriptedWsServer srv([&](ScriptedConn& c) {
    target.set_value(c.target());
    registerPayload.set_value(acceptRegistration(c).value_or(nullptr));
    readUntilClosed(c);
  });
  ClientHarness h({srv.url()});
  // Before start there is no connection, so send fails at once instead of queueing.
  EXPECT_EQ(h.client.send(proto::SignalKind::kDisconnect, nullptr).errorText(), "not connected to server");
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));
  EXPECT_EQ(getWithin(target.get_future()), "/ws/signaling");
  EXPECT_EQ(getWithin(registerPayload.get_future()),
            (nlohmann::json{{"device_id", "123456789"}, {"device_token", "device-token"}}));
  EXPECT_TRUE(h.client.send(proto::SignalKind::kDisconnect, nullptr).ok());
  h.stop();
  // One connection gives exactly one true, reported on registering, and one false, reported on
  // stop.
  EXPECT_EQ(h.rec.statuses(), (std::vector<bool>{true, false}));
  EXPECT_EQ(h.client.send(proto::SignalKind::kDisconnect, nullptr).errorText(), "not connected to server");
  EXPECT_EQ(srv.connections(), 1);
}

TEST(ClientScripted, DialsTheRewrittenURL) {
  struct Case {
    std::string suffix;  // appended to "<scheme>127.0.0.1:<port>"
    std::string scheme;
    std::string wantTarget;
  } cases[] = {
      {"", "http://", "/ws/signaling"},
      {"/", "http://", "//ws/signaling"},
      {"/base", "ws://", "/base/ws/signaling"},
  };
  for (const auto& c : cases) {
    std::promise<std::string> target;
    ScriptedWsServer srv([&](ScriptedConn& conn) {
      target.set_value(conn.target());
      acceptRegistration(conn);
      readUntilClosed(conn);
    });
    ClientHarness h({c.scheme + "127.0.0.1:" + std::to_string(srv.port()) + c.suffix});
    h.start();
    ASSERT_TRUE(h.rec.waitStatus(true)) << c.scheme << c.suffix;
    EXPECT_EQ(getWithin(target.get_future()), c.wantTarget) << c.scheme << c.suffix;
  }
}

TEST(ClientScripted, HandshakeAnswerOtherThanRegisteredIsRejected) {
  struct Case {
    std::string answer;
    std::string wantErr;
  } cases[] = {
      {proto::encodeEnvelope("error", proto::toJson(proto::ErrorPayload{"unauthorized", "bad token"})),
       "handshake rejected: error"},
      {"not json at all", "handshake rejected: "},
  };
  for (const auto& c : cases) {
    ScriptedWsServer srv([&](ScriptedConn& conn) {
      // The peer reads the registration and answers with something other than "registered": an
      // error envelope, or text that is not JSON at all.
      conn.read();
      conn.write(c.answer);
      readUntilClosed(conn);
    });
    Recorder rec;
    ClientHarness h({srv.url()}, recordingSleeper(rec, 1));
    ::testing::internal::CaptureStdout();
    // run is called on the test thread, and the one-shot sleeper ends it after the first failed
    // attempt, so exactly one reconnect line is logged.
    h.client.run(std::stop_token{});  // the sleeper ends it after the first failed attempt
    auto lines = logsWithMsg(parseLogLines(::testing::internal::GetCapturedStdout()), "ws reconnecting");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "INFO");
    EXPECT_EQ(lines[0]["attempt"], 1);
    EXPECT_EQ(lines[0]["url"], srv.url());
    EXPECT_EQ(lines[0]["delay"], 1'000'000'000LL);
    // The error text names the answer's kind; it is empty after the colon when the answer does not
    // parse.
    EXPECT_EQ(lines[0]["err"], c.wantErr);
    EXPECT_TRUE(h.rec.statuses().empty()) << "a rejected connection never reports status";
  }
}

TEST(ClientScripted, MessagesUpToTheReadLimitPassAndOneByteMoreEndsTheConnection) {
  std::promise<int> closeCode;
  ScriptedWsServer srv([&](ScriptedConn& c) {
    if (!acceptRegistration(c)) return;
    // 32768 bytes is the client's read limit: a message of exactly that size is delivered, and one
    // byte more makes the client close with status 1009.
    c.write(envelopeOfSize("webrtc-ice", 32768));
    c.write(envelopeOfSize("webrtc-ice", 32769));
    readUntilClosed(c);
    closeCode.set_value(c.closeCode());
  });
  std::vector<std::size_t> got;
  std::mutex mu;
  ClientHarness h({srv.url()});
  h.client.onMessage(proto::SignalKind::kWebRTCIce, [&](const proto::Envelope& e) {
    std::lock_guard lock(mu);
    got.push_back(proto::encodeEnvelope(e.kind, e.payload).size());
  });
  h.start();
  // Waiting for status false catches the disconnect caused by the oversized message.
  ASSERT_TRUE(h.rec.waitStatus(false));
  EXPECT_EQ(getWithin(closeCode.get_future()), 1009) << "close status for a message that is too big";
  h.stop();
  std::lock_guard lock(mu);
  EXPECT_EQ(got, (std::vector<std::size_t>{32768}));
}

TEST(ClientScripted, UnknownKindsAndInvalidEnvelopesDoNotEndTheConnection) {
  std::promise<std::vector<std::string>> replies;
  ScriptedWsServer srv([&](ScriptedConn& c) {
    if (!acceptRegistration(c)) return;
    // Of the five messages, one has an unknown kind, two are invalid envelopes (not JSON, and a
    // JSON array), and two are connect requests whose replies the peer reads back.
    c.write(proto::encodeEnvelope("mystery-kind", nlohmann::ordered_json{{"a", 1}}));
    c.write("{not json");
    c.write("[1,2,3]");
    c.write(proto::encodeEnvelope("connect-request", nlohmann::ordered_json{{"n", 1}}));
    c.write(proto::encodeEnvelope("connect-request", nlohmann::ordered_json{{"n", 2}}));
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) got.push_back(c.read().value_or(""));
    replies.set_value(got);
    readUntilClosed(c);
  });
  ClientHarness h({srv.url()});
  std::vector<int> seen;
  std::thread::id handlerThread;
  h.client.onMessage(proto::SignalKind::kConnectRequest, [&](const proto::Envelope& e) {
    handlerThread = std::this_thread::get_id();
    seen.push_back(e.payload["n"].get<int>());
    // Handlers may send from the read task; send never waits.
    EXPECT_TRUE(
        h.client.send(proto::SignalKind::kConnectResponse, nlohmann::ordered_json{{"n", e.payload["n"]}})
            .ok());
  });
  // Debug level is needed to capture the unhandled-kind line; it is set back to info before any
  // assertion can return early.
  log::setMinLevel(log::Level::kDebug);
  ::testing::internal::CaptureStdout();
  h.start();
  auto got = getWithin(replies.get_future());
  h.stop();
  auto lines = parseLogLines(::testing::internal::GetCapturedStdout());
  log::setMinLevel(log::Level::kInfo);

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"({"kind":"connect-response","payload":{"n":1}})");
  EXPECT_EQ(got[1], R"({"kind":"connect-response","payload":{"n":2}})");
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(handlerThread, h.runThread) << "handlers run on the task that called run";
  EXPECT_EQ(h.rec.statuses(), (std::vector<bool>{true, false}));
  EXPECT_EQ(srv.connections(), 1);

  auto unhandled = logsWithMsg(lines, "ws unhandled kind");
  ASSERT_EQ(unhandled.size(), 1u);
  EXPECT_EQ(unhandled[0]["level"], "DEBUG");
  EXPECT_EQ(unhandled[0]["kind"], "mystery-kind");
  auto invalid = logsWithMsg(lines, "ws invalid envelope");
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_EQ(invalid[0]["level"], "WARN");
  EXPECT_TRUE(invalid[0].contains("err"));
}

// The first server registers and then stops reading with a tiny receive window, so the writer
// blocks; the queue fills to its 256 messages. When that server drops the connection, the queued
// messages are written first, in order, on the next registered connection.
TEST(ClientScripted, QueueFillsWhileThePeerDoesNotReadAndSurvivesTheReconnect) {
  // The gate is declared before the stalled server, so it is destroyed after it.
  Gate release;
  ScriptedWsServer stalled(
      [&](ScriptedConn& c) {
        if (!acceptRegistration(c)) return;
        release.wait();
        c.kill();
      },
      ScriptedWsServer::Options{.receiveBufferBytes = 4096});
  // Locals are destroyed in reverse order, so this opens the gate before the stalled server is
  // torn down, even when an ASSERT returns early; otherwise the peer would stay blocked in wait
  // during teardown.
  struct OpenOnExit {
    Gate& g;
    ~OpenOnExit() { g.open(); }
  } openOnExit{release};
  std::promise<std::vector<std::string>> received;
  ScriptedWsServer next([&](ScriptedConn& c) {
    if (!acceptRegistration(c)) return;
    std::vector<std::string> got;
    while (auto m = c.read()) {
      got.push_back(*m);
      if (m->find("\"disconnect\"") != std::string::npos) break;
    }
    received.set_value(got);
    readUntilClosed(c);
  });

  ClientHarness h({stalled.url(), next.url()});
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));

  // Large 30000-byte payloads fill the 4096-byte receive window and the socket buffers fast, so
  // the writer blocks and the queue fills. The loop stops at the first error, with 2000 sends as a
  // bound.
  const std::string pad(30000, 'p');
  int accepted = 0;
  std::string firstErr;
  for (int seq = 0; seq < 2000 && firstErr.empty(); ++seq) {
    auto s = h.client.send(proto::SignalKind::kWebRTCIce, nlohmann::ordered_json{{"seq", seq}, {"pad", pad}});
    if (s.ok()) {
      ++accepted;
    } else {
      firstErr = s.errorText();
    }
  }
  EXPECT_EQ(firstErr, "send buffer full");
  // The writer took some out into the socket buffers before it blocked; the next server's
  // count below shows the queue itself held exactly 256.
  EXPECT_GE(accepted, 256);
  EXPECT_EQ(h.client.send(proto::SignalKind::kWebRTCIce, nullptr).errorText(), "send buffer full");

  release.open();
  ASSERT_TRUE(h.rec.waitStatus(true, 2));
  // Right after registering, the queue may still be full until the writer has drained some.
  Status after = h.client.send(proto::SignalKind::kDisconnect, nullptr);
  // This retries for up to 500 x 10 ms = 5 s while the writer drains the queue onto the new
  // connection.
  for (int i = 0; i < 500 && !after.ok() && after.errorText() == "send buffer full"; ++i) {
    std::this_thread::sleep_for(10ms);
    after = h.client.send(proto::SignalKind::kDisconnect, nullptr);
  }
  ASSERT_TRUE(after.ok()) << after.errorText();
  auto got = getWithin(received.get_future());
  h.stop();

  ASSERT_EQ(got.size(), 257u) << "the 256 queued messages, then the new one";
  for (int i = 0; i < 256; ++i) {
    auto env = nlohmann::json::parse(got[i]);
    EXPECT_EQ(env["kind"], "webrtc-ice");
    // The queue kept the last 256 accepted messages; earlier ones went into the stalled server's
    // socket and were lost. With 300 accepted, seq 44 to 299 arrive here.
    EXPECT_EQ(env["payload"]["seq"], accepted - 256 + i) << "queued messages keep their order";
  }
  EXPECT_EQ(got[256], R"({"kind":"disconnect","payload":null})");
}

TEST(ClientScripted, ReconnectDelaysGrowToThirtySecondsOnOneEntry) {
  Recorder rec;
  const std::string dead = deadURL();
  ClientHarness h({dead}, recordingSleeper(rec, 8));
  ::testing::internal::CaptureStdout();
  h.client.run(std::stop_token{});
  auto lines = logsWithMsg(parseLogLines(::testing::internal::GetCapturedStdout()), "ws reconnecting");

  std::vector<long long> secs;
  for (auto d : rec.sleeps()) secs.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  // Each failed attempt doubles the delay from 1 s, and from the sixth attempt on the delay is
  // capped at 30 s.
  EXPECT_EQ(secs, (std::vector<long long>{1, 2, 4, 8, 16, 30, 30, 30}));
  ASSERT_EQ(lines.size(), 8u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["attempt"], i + 1);
    EXPECT_EQ(lines[i]["url"], dead) << "a list of one entry reconnects to that entry";
    // Logged delays are in nanoseconds.
    EXPECT_EQ(lines[i]["delay"], secs[i] * 1'000'000'000LL);
    EXPECT_TRUE(lines[i]["err"].get<std::string>().starts_with("dial: ")) << lines[i]["err"];
  }
}

TEST(ClientScripted, AFailedFirstServerFailsOverToTheNextAfterOneSecond) {
  ScriptedWsServer good([](ScriptedConn& c) {
    if (acceptRegistration(c)) readUntilClosed(c);
  });
  Recorder sleeps;
  Client::Options o;
  // Each recorded wait really lasts 1 ms, so the failover is quick; a single 1 s request shows
  // that only one failure came before the good server.
  o.sleeper = [&](std::stop_token st, std::chrono::nanoseconds d) {
    sleeps.sleptFor(d);
    return sleepFor(st, 1ms);
  };
  ClientHarness h({deadURL(), good.url(), deadURL()}, o);
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));
  EXPECT_EQ(h.client.currentURL(), good.url());
  EXPECT_EQ(sleeps.sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
}

// After a connection that had registered and lasted is lost, the count starts again and the next
// server is tried at once, so every wait stays at 1 s instead of growing.
TEST(ClientScripted, AHealthyRegisteredConnectionResetsTheBackoff) {
  ScriptedWsServer flaky([](ScriptedConn& c) {
    if (acceptRegistration(c)) c.kill();
  });
  Recorder rec;
  auto opts = recordingSleeper(rec, 4);
  // A zero threshold makes every registered connection count as healthy, so each loss resets the
  // attempt count.
  opts.healthyAfter = std::chrono::nanoseconds::zero();
  ClientHarness h({deadURL(), flaky.url()}, opts);
  ::testing::internal::CaptureStdout();
  h.client.run(std::stop_token{});
  auto lines = logsWithMsg(parseLogLines(::testing::internal::GetCapturedStdout()), "ws reconnecting");

  EXPECT_EQ(rec.sleeps(), (std::vector<std::chrono::nanoseconds>(4, 1s)));
  EXPECT_GE(h.rec.statuses().size(), 6u);
  // Lines alternate: dead entry failed (1 s wait), registered connection lost (no wait).
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0]["delay"], 1'000'000'000LL);
  // The logged URL is the next one to be dialled: after the dead entry fails, the next dial goes
  // to the flaky server.
  EXPECT_EQ(lines[0]["url"], flaky.url());
  EXPECT_EQ(lines[1]["delay"], 0);
  EXPECT_EQ(lines[1]["attempt"], 1);
  EXPECT_EQ(lines[2]["delay"], 1'000'000'000LL);
  EXPECT_EQ(lines[2]["attempt"], 1);
}

// A server that accepts the registration and drops the connection at once must not be redialled in
// a tight loop: such a connection counts as a failed attempt and the waits grow as usual.
TEST(ClientScripted, AConnectionDroppedRightAfterRegisteringBacksOff) {
  ScriptedWsServer flaky([](ScriptedConn& c) {
    if (acceptRegistration(c)) c.kill();
  });
  Recorder rec;
  // With the default threshold, an instant drop counts as a failure: five connections give five
  // doubling waits and ten status changes, one true and one false each.
  ClientHarness h({flaky.url()}, recordingSleeper(rec, 5));
  h.client.run(std::stop_token{});

  EXPECT_EQ(rec.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s}));
  EXPECT_EQ(h.rec.statuses().size(), 10u);
}

TEST(ClientScripted, ANewListSavedDuringTheWaitIsUsedFromItsFirstEntry) {
  ScriptedWsServer good([](ScriptedConn& c) {
    if (acceptRegistration(c)) readUntilClosed(c);
  });
  Client::Options o;
  Client* client = nullptr;
  o.sleeper = [&](std::stop_token, std::chrono::nanoseconds) {
    // The new list is saved during the first wait and the sleeper returns at once, so the next
    // dial uses the new list's first entry rather than the old list's second.
    client->setServerURLs({good.url(), deadURL()});
    return true;
  };
  ClientHarness h({deadURL(), deadURL()}, o);
  client = &h.client;
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));
  EXPECT_EQ(h.client.currentURL(), good.url());
}

TEST(ClientScripted, KeepalivePingsArriveEveryPeriod) {
  std::atomic<int> pings{0};
  ScriptedWsServer srv([&](ScriptedConn& c) {
    if (!acceptRegistration(c)) return;
    while (c.read()) pings = c.pingsSeen();
  });
  Client::Options o = fastReconnect();
  // A 20 ms period lets three pings arrive well within the 10 s deadline.
  o.keepalivePeriod = 20ms;
  // The peer's count is read after each message it receives, so keep a message flowing.
  ClientHarness h({srv.url()}, o);
  h.start();
  ASSERT_TRUE(h.rec.waitStatus(true));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (pings < 3 && std::chrono::steady_clock::now() < until) {
    (void)h.client.send(proto::SignalKind::kWebRTCIce, nullptr);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(pings.load(), 3);
  EXPECT_EQ(h.rec.statuses(), (std::vector<bool>{true})) << "pongs keep the connection up";
}

TEST(ClientScripted, CancellationEndsRunPromptlyWhereverItWaits) {
  Blackhole hole;
  ScriptedWsServer good([](ScriptedConn& c) {
    if (acceptRegistration(c)) readUntilClosed(c);
  });
  struct Case {
    std::string name;
    std::string url;
  } cases[] = {
      {"websocket handshake to a peer that never answers", "http://127.0.0.1:" + std::to_string(hole.port())},
      {"tls handshake to a peer that never answers", "https://127.0.0.1:" + std::to_string(hole.port())},
      {"registered, in the read loop", good.url()},
  };
  for (const auto& c : cases) {
    ClientHarness h({c.url});
    h.start();
    // A registered case first waits for status true; the handshake cases instead sleep 200 ms and
    // check that nothing has registered.
    if (c.url == good.url()) {
      ASSERT_TRUE(h.rec.waitStatus(true));
    } else {
      std::this_thread::sleep_for(200ms);  // well into the handshake
      EXPECT_TRUE(h.rec.statuses().empty());
    }
    // stop reports how long run took to return after cancellation, in milliseconds.
    const auto took = h.stop();
    EXPECT_LT(took, 3s) << c.name;  // far below any handshake or reconnect timeout
    std::cout << c.name << ": run returned " << took.count() << " ms after cancellation\n";
  }

  // During the reconnect wait, with the real sleeper.
  Recorder entered;
  Client::Options o;
  o.sleeper = [&](std::stop_token st, std::chrono::nanoseconds d) {
    entered.sleptFor(d);
    // This sleeper really waits the requested 1 s unless stopped, so returning within 500 ms shows
    // that cancellation cut the wait short.
    return sleepFor(st, d);
  };
  ClientHarness h({deadURL()}, o);
  h.start();
  ASSERT_TRUE(entered.waitSleeps(1));
  const auto took = h.stop();
  EXPECT_LT(took, 500ms) << "reconnect wait";
  std::cout << "reconnect wait: run returned " << took.count() << " ms after cancellation\n";
}

}  // namespace
}  // namespace velmor::testing
