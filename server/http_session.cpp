#include "server/http_session.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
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
// Above every path's own limit (bodyLimit), which is checked once the target is known.
constexpr uint64_t kLargestBody = uint64_t{64} * 1024 * 1024;
// How long one write of a streamed body may take before the client counts as gone.
constexpr auto kStreamWriteTimeout = 30s;
constexpr std::string_view kSignalingPath = "/ws/signaling";

// Hands a streamed body from its producer's thread to the session's coroutine. The producer never
// waits: writes pile up here, and a client that lets them pile past the backlog limit is dropped.
class StreamPipe final : public StreamSink {
 public:
  // Streamed answers skip updates while backlogged, so only a client that reads nothing gets here.
  static constexpr size_t kMaxBacklog = size_t{4} * 1024 * 1024;

  StreamPipe(const std::atomic<bool>& stopping, std::function<void()> wake)
      : stopping_(stopping), wake_(std::move(wake)) {}

  bool write(std::string data) override {
    {
      std::lock_guard lock(mu_);
      if (closed_ || stopping_) return false;
      if (pending_.size() + data.size() > kMaxBacklog) {
        closed_ = true;
        return false;
      }
      pending_ += data;
    }
    wake_();
    return true;
  }
  bool backlogged() const override {
    std::lock_guard lock(mu_);
    return !pending_.empty();
  }
  bool open() const override {
    std::lock_guard lock(mu_);
    return !closed_ && !stopping_;
  }

  // The producer has returned.
  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    wake_();
  }
  // The client has gone.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // What waits to be sent, and whether the producer has finished.
  std::pair<std::string, bool> take() {
    std::lock_guard lock(mu_);
    std::string out;
    out.swap(pending_);
    return {std::move(out), done_};
  }

 private:
  const std::atomic<bool>& stopping_;
  const std::function<void()> wake_;
  mutable std::mutex mu_;
  std::string pending_;
  bool closed_ = false;
  bool done_ = false;
};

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

// Sends a response whose body a producer writes while it runs on the stream pool: chunked, each write
// sent as soon as the connection takes it.
enum class StreamEnd { kFailed, kClose, kKeepAlive };
template <class Stream>
asio::awaitable<StreamEnd> sendStreamed(Stream& stream, const UpgradeRequest& req, HttpResponse res,
                                        NetContext& ctx) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), req.version()};
  head.set(http::field::server, "velmor-server");
  if (!res.contentType.empty()) head.set(http::field::content_type, res.contentType);
  for (const auto& [name, value] : res.headers) head.set(name, value);
  head.keep_alive(req.keep_alive());
  head.chunked(true);

  // The producer wakes the coroutine through this timer, posted to the session's strand; it holds the
  // timer weakly, since the session may be gone when it finishes.
  auto wake = std::make_shared<asio::steady_timer>(stream.get_executor());
  auto pipe = std::make_shared<StreamPipe>(
      ctx.stopping, [weak = std::weak_ptr<asio::steady_timer>(wake), ex = stream.get_executor()] {
        asio::post(ex, [weak] {
          if (auto t = weak.lock()) t->cancel();
        });
      });
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(kStreamWriteTimeout);
  http::response_serializer<http::empty_body> serializer{head};
  if (auto [ec, n] = co_await http::async_write_header(stream, serializer, kUseTuple); ec) {
    co_return StreamEnd::kFailed;
  }
  asio::post(ctx.streams, [producer = std::move(res.stream), pipe]() mutable {
    producer(*pipe);
    // Whatever the producer holds (its stream slot, say) goes before the session hears it is done.
    producer = nullptr;
    pipe->finish();
  });
  for (;;) {
    auto [data, done] = pipe->take();
    if (!data.empty()) {
      lowest.expires_after(kStreamWriteTimeout);
      auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(data)), kUseTuple);
      if (ec) {
        pipe->close();
        co_return StreamEnd::kFailed;
      }
      continue;
    }
    if (done) break;
    // The producer bounds its own time; nothing is expected from the client meanwhile.
    lowest.expires_never();
    wake->expires_at(asio::steady_timer::time_point::max());
    co_await wake->async_wait(kUseTuple);
  }
  lowest.expires_after(kStreamWriteTimeout);
  auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), kUseTuple);
  if (ec) co_return StreamEnd::kFailed;
  co_return head.keep_alive() ? StreamEnd::kKeepAlive : StreamEnd::kClose;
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
    parser.body_limit(kLargestBody);
    beast::get_lowest_layer(stream).expires_after(kRequestTimeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUseTuple);
    if (!ec) {
      // Screenshots make a few paths' bodies larger than the rest, so the limit waits for the target.
      const uint64_t limit = bodyLimit(parser.get().target());
      if (parser.content_length() && *parser.content_length() > limit) {
        ec = http::error::body_limit;
      } else {
        parser.body_limit(limit);
        if (!parser.is_done()) std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, kUseTuple);
      }
    }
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
    if (res.stream) {
      const StreamEnd end = co_await sendStreamed(stream, req, std::move(res), ctx);
      if (end == StreamEnd::kFailed) co_return;
      if (end == StreamEnd::kClose) break;
      continue;
    }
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
