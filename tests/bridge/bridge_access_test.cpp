// Who the loopback bridge lets in, request by request: the WebSocket needs the token in its query
// and an Origin of its own (or none); the UI's files take the cookie too; every request must name
// this bridge as its Host. Anything else is a 403 and nothing more.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <optional>

#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/bridge/ws_bridge.h"
#include "tests/support/temp_dir.h"

namespace velmor::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One request to send. A host of nullopt leaves out the Host header, each entry in origins becomes
// its own Origin header, and an empty cookie is left out. When upgrade is set, the WebSocket
// handshake headers are added.
struct Sent {
  std::string target;
  std::optional<std::string> host;
  std::vector<std::string> origins;
  std::string cookie;
  bool upgrade = true;
};

// Sends one blocking request over a new connection and reads one response, whatever its status.
http::response<http::string_body> send(uint16_t port, const Sent& s) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // Version 11 means HTTP/1.1.
  http::request<http::empty_body> req{http::verb::get, s.target, 11};
  if (s.host) req.set(http::field::host, *s.host);
  // insert rather than set, so that several origins produce repeated Origin headers.
  for (const auto& o : s.origins) req.insert(http::field::origin, o);
  if (!s.cookie.empty()) req.set(http::field::cookie, s.cookie);
  if (s.upgrade) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    // A fixed sample key; only the response status is checked, not the accept value derived from
    // it.
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
  }
  http::write(socket, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(socket, buf, res);
  return res;
}

// Each test starts its own bridge on its own port. The only asset it serves is /index.html, with a
// small HTML body.
class BridgeAccessTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  Catalogue catalogue;
  EventBus events;
  std::unique_ptr<WsBridge> bridge =
      WsBridge::start(catalogue, events, {.assets = [](std::string_view path) -> std::optional<Asset> {
                        if (path == "/index.html") return Asset{"text/html", "<html>ui</html>"};
                        return std::nullopt;
                      }})
          .value();
  const std::string p = std::to_string(bridge->port());
  // A port that is not the bridge's. It wraps to 1024 at 65535, so adding one never goes past the
  // port range.
  const std::string other = std::to_string(bridge->port() == 65535 ? 1024 : bridge->port() + 1);
  const std::string token = bridge->token();
  // The cookie carries the same token as the query parameter, under the name velmor_bridge.
  const std::string cookie = "velmor_bridge=" + token;
};

TEST_F(BridgeAccessTest, UpgradesAndFilesNeedTheirCredentialsHostAndOrigin) {
  const std::string withToken = "/bridge?token=" + token;
  const std::string host = "127.0.0.1:" + p;
  struct Row {
    const char* what;
    Sent sent;
    unsigned status;
  };
  // Status 101 is an accepted WebSocket upgrade, 200 a served file, and 403 a refusal.
  const std::vector<Row> rows = {
      // The WebSocket.
      {"token, no origin", {withToken, host}, 101},
      {"token among other parameters", {"/bridge?v=2&token=" + token, host}, 101},
      {"token, by the name localhost", {withToken, "localhost:" + p}, 101},
      {"token, from its own page", {withToken, host, {"http://127.0.0.1:" + p}}, 101},
      {"token, from its own page by name", {withToken, "localhost:" + p, {"http://localhost:" + p}}, 101},
      {"token, from the window's page", {withToken, host, {"velmor://app"}}, 101},
      {"cookie alone, from its own page", {"/bridge", host, {"http://127.0.0.1:" + p}, cookie}, 403},
      {"cookie alone, no origin", {"/bridge", host, {}, cookie}, 403},
      {"cookie and a wrong token", {"/bridge?token=x", host, {}, cookie}, 403},
      {"wrong token", {"/bridge?token=" + std::string(token.size(), '0'), host}, 403},
      {"token elsewhere", {"/other?token=" + token, host}, 403},
      {"token, from another port", {withToken, host, {"http://127.0.0.1:" + other}}, 403},
      {"token, from another port by name", {withToken, host, {"http://localhost:" + other}}, 403},
      {"token, from an opaque origin", {withToken, host, {"null"}}, 403},
      {"token, from https", {withToken, host, {"https://127.0.0.1:" + p}}, 403},
      {"token, from its own page and another",
       {withToken, host, {"http://127.0.0.1:" + p, "http://evil.test"}},
       403},
      {"token, another name", {withToken, "rebind.evil.test:" + p}, 403},
      {"token, another port", {withToken, "127.0.0.1:" + other}, 403},
      {"token, no port", {withToken, "127.0.0.1"}, 403},
      {"token, no host", {withToken, std::nullopt}, 403},
      // The UI's files.
      {"file with the token", {"/?token=" + token, host, {}, "", false}, 200},
      {"file with the cookie", {"/", host, {}, cookie, false}, 200},
      {"file with the cookie, by the name localhost", {"/", "localhost:" + p, {}, cookie, false}, 200},
      {"file with nothing", {"/", host, {}, "", false}, 403},
      {"file with the token, another name",
       {"/?token=" + token, "rebind.evil.test:" + p, {}, "", false},
       403},
      {"file with the cookie, another port", {"/", "127.0.0.1:" + other, {}, cookie, false}, 403},
  };
  // SCOPED_TRACE tags any failure with the row's description.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto res = send(bridge->port(), row.sent);
    EXPECT_EQ(res.result_int(), row.status);
    // A refused request must not be sent the cookie.
    if (row.status == 403) {
      EXPECT_EQ(res.count(http::field::set_cookie), 0u);
    }
  }
}

}  // namespace
}  // namespace velmor::bridge
