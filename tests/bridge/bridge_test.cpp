/*
 * Tests the catalogue's error texts and the WebSocket bridge built on it. One sample catalogue,
 * with an echo, a failing and a throwing operation, is checked directly through Catalogue::call.
 * The same catalogue also feeds a fixture that starts a WsBridge over a temporary data directory,
 * an event bus and a one-page asset lookup. The fixture tests read the bridge file, connect
 * clients with the token, and check answers, error texts and event delivery to every client. They
 * also check that oversized messages are answered, or close only the connection that sent them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fstream>

#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/bridge/protocol.h"
#include "app/bridge/ws_bridge.h"
#include "tests/support/bridge_client.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

// Three operations cover a success, a returned Error and a thrown exception, so each path through
// call can be checked.
Catalogue sampleCatalogue() {
  Catalogue c;
  // Echo reads a text at index 0 and an integer at index 1; the later call with 2.0 shows a
  // whole-valued float is accepted as an integer.
  c.add("Echo", [](const Args& a) -> Result<json> { return json{{"text", a.text(0)}, {"n", a.integer(1)}}; });
  c.add("Fail", [](const Args&) -> Result<json> { return Error{"not connected to server"}; });
  c.add("Throw", [](const Args&) -> Result<json> { throw std::runtime_error("boom"); });
  return c;
}

TEST(Catalogue, RejectsUnknownOperationsAndBadArgumentsWithText) {
  const Catalogue c = sampleCatalogue();
  // Argument positions in messages are 1-based although Args indexes from 0, so text(0) failing
  // reads "argument 1".
  EXPECT_EQ(c.call("Nope", json::array()).errorText(), "unknown operation: Nope");
  EXPECT_EQ(c.call("Echo", json::array({1, 2})).errorText(), "Echo: argument 1 must be a string");
  EXPECT_EQ(c.call("Echo", json::array({"a"})).errorText(), "Echo: argument 2 is missing");
  // A non-array is refused without the operation-name prefix the argument errors carry.
  EXPECT_EQ(c.call("Echo", json::object()).errorText(), "arguments must be an array");
  EXPECT_EQ(c.call("Fail", json::array()).errorText(), "not connected to server");
  // A returned Error passes through unchanged, while a thrown exception's message is prefixed with
  // the operation name, giving "Throw: boom".
  EXPECT_EQ(c.call("Throw", json::array()).errorText(), "Throw: boom");
  auto ok = c.call("Echo", json::array({"hi", 2.0}));
  ASSERT_TRUE(ok) << ok.errorText();
  EXPECT_EQ(ok->at("n"), 2);
}

// Members are built in declaration order, so the temp dir, catalogue and bus exist before start is
// called; bridge is declared last and so is destroyed first.
class WsBridgeTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  Catalogue catalogue = sampleCatalogue();
  EventBus events;
  // The asset callback serves only /index.html and returns nullopt for every other path.
  std::unique_ptr<WsBridge> bridge =
      WsBridge::start(catalogue, events,
                      {.dataDir = tmp.path(),
                       .assets = [](std::string_view path) -> std::optional<Asset> {
                         if (path == "/index.html") return Asset{"text/html", "<html>ui</html>"};
                         return std::nullopt;
                       }})
          .value();
};

// The bridge file in the data directory must carry the live port and token and be readable and
// writable by its owner alone (0600 after masking with 0777).
TEST_F(WsBridgeTest, WritesBridgeFileAndRefusesWrongOrMissingToken) {
  std::ifstream in(tmp / "bridge.json");
  auto info = json::parse(in);
  EXPECT_EQ(info["port"], bridge->port());
  EXPECT_EQ(info["token"], bridge->token());
  struct stat st {};
  ::stat((tmp / "bridge.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The correct token is the control case, showing the helper can tell a refusal from an accepted
  // connection.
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
  // A failed call reaches the client with the same text Catalogue::call produces directly.
  auto bad = a.call("Echo", json::array({5}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Echo: argument 1 must be a string");
  EXPECT_EQ(a.call("Missing").error, "unknown operation: Missing");

  // A single emit must reach both connected clients, not only the one that made calls.
  events.emit("ws:status", json{{"connected", true}});
  for (auto* c : {&a, &b}) {
    auto ev = c->waitEvent("ws:status");
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev, (json{{"connected", true}}));
  }
}

// 600 KiB of '[' trips the 64-level depth limit before any id can be read, so the answer's id is
// null.
TEST_F(WsBridgeTest, RefusedMessagesGetAnAnswerAndTheConnectionStaysUsable) {
  test::BridgeClient a(bridge->port(), bridge->token());
  ASSERT_TRUE(a.sendText(std::string(600 * 1024, '[')));
  EXPECT_EQ(a.waitAnswer(nullptr).error, "invalid message: nested deeper than 64 levels");

  // The id sits before the oversized argument, so the size refusal can still be answered with id
  // 77.
  const std::string head = R"({"id":77,"call":"Echo","args":[")";
  ASSERT_TRUE(a.sendText(head + std::string(kMaxMessageBytes, 'a') + R"(",1]})"));
  const auto large = a.waitAnswer(77);
  EXPECT_FALSE(large.ok);
  EXPECT_EQ(large.error, "invalid message: larger than 8388608 bytes");

  // After two refused messages, the same connection must still serve a normal call.
  auto next = a.call("Echo", json::array({"after", 1}));
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(next.result, (json{{"text", "after"}, {"n", 1}}));
}

// A message over twice the size limit is not answered but closed with the too_big close code, and
// only that connection suffers: the earlier client and a new one keep working.
TEST_F(WsBridgeTest, AMessageTooLargeToReadClosesOnlyItsOwnConnection) {
  test::BridgeClient a(bridge->port(), bridge->token());
  {
    // A stream of its own on this one thread: a BridgeClient's reader would answer the bridge's
    // close frame while this thread still writes the message, two writers on one stream.
    namespace websocket = boost::beast::websocket;
    boost::asio::io_context io;
    websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), bridge->port()});
    ws.handshake("127.0.0.1:" + std::to_string(bridge->port()), "/bridge?token=" + bridge->token());
    boost::beast::error_code ec;
    // The error_code overloads keep a failed write or read from throwing; the result is judged by
    // the close code that follows.
    ws.write(boost::asio::buffer(std::string(2 * kMaxMessageBytes + 1, 'a')), ec);
    boost::beast::flat_buffer buf;
    ws.read(buf, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, websocket::close_code::too_big);
  }
  // Client a, opened before the oversized message, still answers.
  EXPECT_TRUE(a.call("Echo", json::array({"a", 1})).ok);
  test::BridgeClient c(bridge->port(), bridge->token());
  EXPECT_TRUE(c.call("Echo", json::array({"c", 2})).ok);
}

}  // namespace
}  // namespace velmor::bridge
