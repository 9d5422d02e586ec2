#include "server/http_session.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/log.h"
#include "server/client_address.h"
#include "server/run_blocking.h"
#include "server/ws_session.h"

namespace velmor::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kRequestTimeout = 30s;
constexpr size_t kHeaderLimit = size_t{8} * 1024;
constexpr size_t kBodyLimit = size_t{64} * 1024;
constexpr std::string_view kSignalingPath = "/ws/signaling";

http::response<http::string_body> toBeast(const HttpResponse& res, const UpgradeRequest& req) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), req.version()};
  out.set(http::field::server, "velmor-server");
  if (!res.contentType.empty()) out.set(http::field::content_type, res.contentType);
  for (const auto& [name, value] : res.headers) out.set(name, value);
  out.keep_alive(req.keep_alive());
  if (res.status == 204) return out;
  if (req.method() == http::verb::head) {
    // HEAD answers carry the length of the body they leave out.
    out.content_length(res.body.size());
  } else {
    out.body() = res.body;
    out.prepare_payload();
  }
  return out;
}

HttpResponse plainError(int status, std::string_view message) {
  return HttpResponse{status, "{\"error\":\"" + std::string(message) + "\"}", "application/json", {}};
}

template <class Stream>
asio::awaitable<void> shutdown(Stream& stream) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    beast::get_lowest_layer(stream).expires_after(5s);
    co_await stream.async_shutdown(kUseTuple);
  } else {
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
}

// Reads and drops what the peer still sends, a bounded amount, so that closing does not reset the
// connection before the peer has read our answer.
template <class Stream>
asio::awaitable<void> drain(Stream& stream) {
  constexpr size_t kMaxDrain = size_t{1} << 20;
  char scratch[16 * 1024];
  beast::get_lowest_layer(stream).expires_after(5s);
  for (size_t total = 0; total < kMaxDrain;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kUseTuple);
    if (ec) break;
    total += n;
  }
}

template <class Stream>
asio::awaitable<void> serveHttp(Stream stream, NetContext& ctx) {
  beast::error_code peerError;
  const auto peer = beast::get_lowest_layer(stream).socket().remote_endpoint(peerError);
  // A peer gone before we asked is keyed as unknown; its request will fail on the socket anyway.
  const std::string clientAddress = peerError ? "" : clientAddressKey(peer.address().to_string());
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kRequestTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    if (ec == http::error::end_of_stream) break;
    if (ec == http::error::body_limit) {
      // Tell the client why instead of dropping it. The limit is checked once the whole header has been
      // read (a Content-Length over it fails before the body), so the target is known. The rest of the
      // body is not read, so the connection cannot carry another request.
      auto res = toBeast(bodyTooLarge(parser.get().target()), parser.get());
      res.keep_alive(false);
      if (auto [wec, wn] = co_await http::async_write(stream, res, kUseTuple); wec) co_return;
      co_await drain(stream);
      break;
    }
    if (ec) co_return;
    UpgradeRequest req = parser.release();

    if (beast::websocket::is_upgrade(req)) {
      if (req.target() != kSignalingPath) {
        auto res = toBeast(plainError(404, "not found"), req);
        res.keep_alive(false);
        co_await http::async_write(stream, res, kUseTuple);
        break;
      }
      // The WebSocket keeps its own timeouts from here on.
      beast::get_lowest_layer(stream).expires_never();
      startWsSession(std::move(stream), std::move(req), ctx);
      co_return;
    }

    HttpRequest plain{std::string(req.method_string()), std::string(req.target()),
                      std::string(req[http::field::authorization]), std::move(req.body()), clientAddress};
    HttpResponse res =
        co_await runBlocking(ctx.blocking, [&] { return ctx.routes.handle(plain, Clock::now()); });
    auto out = toBeast(res, req);
    if (auto [wec, wn] = co_await http::async_write(stream, out, kUseTuple); wec) co_return;
    if (!out.keep_alive()) break;
  }
  co_await shutdown(stream);
}

asio::awaitable<void> serveTls(asio::ip::tcp::socket socket, NetContext& ctx) {
  TlsStream stream(std::move(socket), *ctx.tls);
  beast::get_lowest_layer(stream).expires_after(kRequestTimeout);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseTuple); ec) co_return;
  co_await serveHttp(std::move(stream), ctx);
}

void logUnexpected(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("http session failed", {{"err", ex.what()}});
  }
}

}  // namespace

void startHttpSession(asio::ip::tcp::socket socket, NetContext& ctx) {
  auto ex = socket.get_executor();
  if (ctx.tls != nullptr) {
    asio::co_spawn(ex, serveTls(std::move(socket), ctx), logUnexpected);
  } else {
    asio::co_spawn(ex, serveHttp(PlainStream(std::move(socket)), ctx), logUnexpected);
  }
}

}  // namespace velmor::server
