// The signalling client against the real velmor-server on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/internal/signaling/client.h"
#include "common/cancel.h"
#include "proto/envelope.h"
#include "tests/server/support/server_process.h"
#include "tests/signaling/client_test_util.h"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using signaling::Client;
using testsupport::ServerProcess;

// Returns a URL in the same form as srv.url(), so a test can put it in a server list beside a live
// entry and the client's first dial to it fails.
std::string deadURL() {
  // The server picks free ports itself; a port it held and released is as good as any closed one.
  ServerProcess probe(VELMOR_BIN_DIR, ServerProcess::Options{});
  const std::string url = probe.url();
  probe.kill();
  return url;
}

// Reconnect waits capped at 100 ms: the server tests are about what happens, not about waiting.
Client::Options cappedWaits() {
  Client::Options o;
  // The client passes in its stop token and the wait it wants. The wait is cut to at most 100 ms,
  // so a 16 s back-off becomes 100 ms. Whatever sleepFor returns is passed back unchanged, so
  // stopping still ends the wait early.
  o.sleeper = [](std::stop_token st, std::chrono::nanoseconds d) {
    return sleepFor(st, std::min<std::chrono::nanoseconds>(d, 100ms));
  };
  return o;
}

// Envelopes one client received, by kind, with a wait.
class Inbox {
 public:
  // The envelope is appended under the lock and the notify is sent after the lock is released, so
  // a woken waitFor can take the lock at once. The lambda holds `this`, so the Inbox must outlive
  // every client thread that may call it.
  Client::MessageHandler handler() {
    return [this](const proto::Envelope& e) {
      {
        std::lock_guard lock(mu_);
        got_.push_back(e);
      }
      cv_.notify_all();
    };
  }
  // Each wake-up scans everything received so far, so an envelope that arrived before the call is
  // still found. Envelopes are never removed, so repeated calls for one kind return the first one.
  // Returns nullopt if none of that kind arrives within `limit`.
  std::optional<proto::Envelope> waitFor(const std::string& kind, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::optional<proto::Envelope> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& e : got_) {
        if (e.kind == kind) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<proto::Envelope> got_;
};

// A device registered with the real server, with its own selector, client and status recorder. The
// members are built in declaration order, so `id` exists before `client` reads its deviceId and
// token.
struct Device {
  Device(const std::string& baseUrl, std::vector<std::string> urls, Client::Options opts = cappedWaits())
      : id(testsupport::registerTestDevice(baseUrl)),
        selector(std::make_shared<signaling::URLSelector>(std::move(urls))),
        client(selector, id.deviceId, id.deviceToken, std::move(opts)) {
    client.onStatus([this](bool v) { rec.statusChanged(v); });
  }
  // Stopping and joining here, before any member is destroyed, makes run() return while `client`
  // and `rec` are still alive. The status callback writes into `rec`.
  ~Device() {
    runner.request_stop();
    if (runner.joinable()) runner.join();
  }
  void start() {
    // run() gets the jthread's stop token. Handlers such as onMessage must be registered before
    // this call, as the tests do.
    runner = std::jthread([this](std::stop_token st) { client.run(st); });
  }

  testsupport::TestDevice id;
  Recorder rec;
  std::shared_ptr<signaling::URLSelector> selector;
  Client client;
  std::jthread runner;
};

// Covers three things: send fails while offline, status goes false when the server dies, and the
// client reconnects once the server restarts on the same port.
TEST(ClientWithServer, RegistersAndReconnectsWhenTheServerReturnsOnItsPort) {
  ServerProcess srv(VELMOR_BIN_DIR, ServerProcess::Options{});
  Device dev(srv.url(), {srv.url()});
  EXPECT_EQ(dev.client.send(proto::SignalKind::kConnectRequest, nullptr).errorText(),
            "not connected to server");
  dev.start();
  ASSERT_TRUE(dev.rec.waitStatus(true));

  srv.kill();
  ASSERT_TRUE(dev.rec.waitStatus(false));
  EXPECT_EQ(dev.client.send(proto::SignalKind::kConnectRequest, nullptr).errorText(),
            "not connected to server");

  srv.restart();
  // The count is 2 because the first `true` from the initial connect is still in the record.
  ASSERT_TRUE(dev.rec.waitStatus(true, 2)) << "reconnects to the restarted server";
  // Exactly one `false` between the two `true`s. The failed attempts while the server was down add
  // no further status changes.
  EXPECT_EQ(dev.rec.statuses(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(dev.client.currentURL(), srv.url());
}

TEST(ClientWithServer, FailsOverFromADeadFirstServerAfterOneSecond) {
  const std::string dead = deadURL();
  ServerProcess srv(VELMOR_BIN_DIR, ServerProcess::Options{});
  // Default options, so the client's own reconnect wait runs in full before it moves to the second
  // URL. That is why at least 1 s must pass before `true` below.
  Device dev(srv.url(), {dead, srv.url()}, Client::Options{});  // the real wait
  const auto t0 = std::chrono::steady_clock::now();
  dev.start();
  ASSERT_TRUE(dev.rec.waitStatus(true));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(dev.client.currentURL(), srv.url());
}

TEST(ClientWithServer, AWrongTokenIsRejectedByTheServer) {
  ServerProcess srv(VELMOR_BIN_DIR, ServerProcess::Options{});
  auto real = testsupport::registerTestDevice(srv.url());
  Recorder rec;
  Client::Options o;
  // The sleeper returns false, which ends run() after the first failed attempt. Without this,
  // run() would never return, because its stop_token{} can never be stopped.
  o.sleeper = [](std::stop_token, std::chrono::nanoseconds) { return false; };  // one attempt only
  Client client(std::make_shared<signaling::URLSelector>(std::vector<std::string>{srv.url()}), real.deviceId,
                "not-the-token", o);
  client.onStatus([&](bool v) { rec.statusChanged(v); });
  ::testing::internal::CaptureStdout();
  client.run(std::stop_token{});
  // Exactly one "ws reconnecting" line is expected. Its err field tells the token rejection apart
  // from a dial failure.
  auto lines = logsWithMsg(parseLogLines(::testing::internal::GetCapturedStdout()), "ws reconnecting");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["err"], "handshake rejected: error");
  // A rejected handshake reports no status at all, not even a `true` followed by a `false`.
  EXPECT_TRUE(rec.statuses().empty());
}

TEST(ClientWithServer, TwoClientsTalkThroughTheServerAndUnknownKindsAreHarmless) {
  ServerProcess srv(VELMOR_BIN_DIR, ServerProcess::Options{});
  // Before the devices: their client threads may still be inside a handler when the test ends, so
  // the inboxes must outlive them.
  Inbox inboxA, inboxB;
  Device a(srv.url(), {srv.url()});
  Device b(srv.url(), {srv.url()});
  // `a` only listens for connect-response and `b` only for connect-request. Each inbox therefore
  // sees just the reply it waits for.
  a.client.onMessage(proto::SignalKind::kConnectResponse, inboxA.handler());
  b.client.onMessage(proto::SignalKind::kConnectRequest, inboxB.handler());
  // b has no handler for "webrtc-offer": it arrives as an unhandled kind.
  a.start();
  b.start();
  ASSERT_TRUE(a.rec.waitStatus(true));
  ASSERT_TRUE(b.rec.waitStatus(true));

  // The offer goes first, so if the unhandled kind broke b's connection, the connect-request below
  // would never arrive.
  ASSERT_TRUE(
      a.client
          .send(proto::SignalKind::kWebRTCOffer,
                proto::toJson(proto::WebRTCSignalPayload{b.id.deviceId, R"({"type":"offer","sdp":""})", ""}))
          .ok());
  // The first field is left empty. The check further down shows that b still receives a's device
  // id as fromDeviceId.
  ASSERT_TRUE(a.client
                  .send(proto::SignalKind::kConnectRequest,
                        proto::toJson(proto::ConnectRequestPayload{"", b.id.deviceId, "confirm", ""}))
                  .ok());
  auto req = inboxB.waitFor("connect-request");
  ASSERT_TRUE(req.has_value()) << "b is still connected after the unhandled kind";
  auto reqPayload = proto::decodeConnectRequest(req->payload);
  ASSERT_TRUE(reqPayload.ok());
  EXPECT_EQ(reqPayload->fromDeviceId, a.id.deviceId);
  EXPECT_EQ(reqPayload->mode, "confirm");

  ASSERT_TRUE(b.client
                  .send(proto::SignalKind::kConnectResponse,
                        proto::toJson(proto::ConnectResponsePayload{"", reqPayload->fromDeviceId, true, ""}))
                  .ok());
  auto resp = inboxA.waitFor("connect-response");
  ASSERT_TRUE(resp.has_value());
  auto respPayload = proto::decodeConnectResponse(resp->payload);
  ASSERT_TRUE(respPayload.ok());
  EXPECT_EQ(respPayload->fromDeviceId, b.id.deviceId);
  EXPECT_TRUE(respPayload->accepted);

  // Each recorder holding only one `true` shows that neither client reconnected during the
  // exchange.
  EXPECT_EQ(a.rec.statuses(), (std::vector<bool>{true}));
  EXPECT_EQ(b.rec.statuses(), (std::vector<bool>{true}));
}

// wss: the server's certificate is checked against the trust store and the URL's host. OpenSSL
// reads SSL_CERT_FILE for its default trust store, which lets the test trust its own certificate.
TEST(ClientWithServer, WssVerifiesTheServerCertificate) {
  // The process id keeps parallel runs from sharing one certificate directory.
  const auto dir = std::filesystem::temp_directory_path() / ("velmor-wss-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // An empty file, used as a trust store that holds no certificate at all.
  std::ofstream(dir / "other.pem") << "";

  // The server is given both PEM paths through its environment. The next check confirms it then
  // serves https.
  ServerProcess srv(VELMOR_BIN_DIR,
                    ServerProcess::Options{{{"VELMOR_TLS_CERT", cert}, {"VELMOR_TLS_KEY", key}}});
  ASSERT_TRUE(srv.url().starts_with("https://")) << srv.url();
  const auto dev = testsupport::registerTestDevice(srv.url(), cert);

  struct Case {
    std::string trust;
    bool registers;
  } cases[] = {{cert, true}, {(dir / "other.pem").string(), false}};
  for (const auto& c : cases) {
    ::setenv("SSL_CERT_FILE", c.trust.c_str(), 1);
    Recorder rec;
    Client::Options o;
    o.sleeper = [](std::stop_token, std::chrono::nanoseconds) { return false; };  // one attempt only
    Client client(std::make_shared<signaling::URLSelector>(std::vector<std::string>{srv.url()}), dev.deviceId,
                  dev.deviceToken, o);
    std::jthread runner;
    // Stopping the runner as soon as the client connects lets join() return in the success case.
    // In the failure case the sleeper ends run() after one attempt.
    client.onStatus([&](bool v) {
      rec.statusChanged(v);
      if (v) runner.request_stop();
    });
    ::testing::internal::CaptureStdout();
    // The runner is assigned only after onStatus is set. The callback holds `runner` by reference,
    // so it must already be in place before a status can arrive.
    runner = std::jthread([&](std::stop_token st) { client.run(st); });
    if (c.registers) {
      EXPECT_TRUE(rec.waitStatus(true)) << "trusting " << c.trust;
    }
    runner.join();
    auto lines = logsWithMsg(parseLogLines(::testing::internal::GetCapturedStdout()), "ws reconnecting");
    if (!c.registers) {
      ASSERT_EQ(lines.size(), 1u);
      const std::string err = lines[0]["err"];
      // The error must come from the TLS step of the dial and name the verification failure, not
      // some other handshake problem.
      EXPECT_TRUE(err.starts_with("dial: tls handshake: ")) << err;
      EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
      EXPECT_TRUE(rec.statuses().empty());
    }
  }
  ::unsetenv("SSL_CERT_FILE");
  // The temporary certificate files are removed once both cases have run.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmor::testing
