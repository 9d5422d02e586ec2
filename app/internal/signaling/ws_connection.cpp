// The only file of the signalling client that sees Beast, Asio and OpenSSL.
#include "app/internal/signaling/ws_connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/internal/signaling/ws_url.h"
#include "common/cancel.h"
#include "common/descriptors.h"

namespace velmor::signaling {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// The system trust store, parsed once and shared by every TLS connection of the process rather than
// on each reconnect. Parsed again when the variables that point OpenSSL at another store change.
std::shared_ptr<ssl::context> trustContext() {
  static std::mutex mu;
  static std::shared_ptr<ssl::context> ctx;
  static std::string key;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  std::string k = std::string(file ? file : "") + '\n' + (dir ? dir : "");
  std::lock_guard lock(mu);
  if (!ctx || k != key) {
    auto fresh = std::make_shared<ssl::context>(ssl::context::tls_client);
    beast::error_code ignored;  // an unreadable store fails every verification, which is the safe side
    fresh->set_default_verify_paths(ignored);
    ctx = std::move(fresh);
    key = std::move(k);
  }
  return ctx;
}

// The connection's asynchronous operations run on a thread of its own, so the blocking calls of
// the read loop, the writer and the keepalive never wait on each other, and a slow message
// handler on the read side does not hold up writes or pings.
template <bool kTls>
class BeastConnection final : public WsConnection {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  explicit BeastConnection(std::size_t readLimit) requires(!kTls) : ws_(io_) { init(readLimit); }
  explicit BeastConnection(std::size_t readLimit) requires(kTls)
      : tlsCtx_(trustContext()), ws_(io_, *tlsCtx_) {
    init(readLimit);
  }

  ~BeastConnection() override {
    abort();
    guard_.reset();
    thread_.join();
  }

  Status open(const WsEndpoint& ep, std::stop_token st) {
    tcp::resolver::results_type addrs;
    auto ec = runOp(st, [&](auto finish) {
      resolver_.async_resolve(ep.host, ep.port,
                              [&addrs, finish](beast::error_code e, tcp::resolver::results_type r) mutable {
                                addrs = std::move(r);
                                finish(e);
                              });
    });
    if (ec) return fail("resolve " + ep.host, ec, st);

    ec = runOp(st, [&](auto finish) {
      beast::get_lowest_layer(ws_).async_connect(
          addrs, [finish](beast::error_code e, const tcp::endpoint&) mutable { finish(e); });
    });
    if (ec) return fail("connect " + ep.hostField, ec, st);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    markCloseOnExec(beast::get_lowest_layer(ws_).socket().native_handle());

    if constexpr (kTls) {
      if (auto s = tlsHandshake(ep, st); !s) return s;
    }

    ec = runOp(st, [&](auto finish) {
      ws_.async_handshake(ep.hostField, ep.target, [finish](beast::error_code e) mutable { finish(e); });
    });
    if (ec) return fail("websocket handshake", ec, st);
    return {};
  }

  Status write(std::string_view text, std::stop_token st) override {
    auto ec = runOp(st, [&](auto finish) {
      ws_.async_write(net::buffer(text.data(), text.size()),
                      [finish](beast::error_code e, std::size_t) mutable { finish(e); });
    });
    if (ec) return fail("write", ec, st);
    return {};
  }

  Result<std::string> read(std::stop_token st) override {
    beast::flat_buffer buf;
    auto ec = runOp(st, [&](auto finish) {
      ws_.async_read(buf, [finish](beast::error_code e, std::size_t) mutable { finish(e); });
    });
    if (ec) return fail("read", ec, st);
    return beast::buffers_to_string(buf.data());
  }

  Status ping(std::stop_token st) override {
    std::uint64_t before;
    {
      std::lock_guard lock(pongMu_);
      before = pongs_;
    }
    auto ec = runOp(
        st, [&](auto finish) { ws_.async_ping({}, [finish](beast::error_code e) mutable { finish(e); }); });
    if (ec) return fail("ping", ec, st);
    std::unique_lock lock(pongMu_);
    if (!pongCv_.wait(lock, st, [&] { return pongs_ > before || dead_; })) return Error{kCanceled};
    if (pongs_ == before) return Error{"ping: connection closed"};
    return {};
  }

  void closeNow() override { abort(); }

 private:
  void init(std::size_t readLimit) {
    ws_.read_message_max(readLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard lock(pongMu_);
        ++pongs_;
      }
      pongCv_.notify_all();
    });
    thread_ = std::thread([this] { io_.run(); });
  }

  Status tlsHandshake(const WsEndpoint& ep, std::stop_token st) {
    auto& tls = ws_.next_layer();
    tls.set_verify_mode(ssl::verify_peer);
    SSL* handle = tls.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    if (isIpLiteral(ep.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), 0);
      SSL_set_tlsext_host_name(handle, ep.host.c_str());
    }
    auto ec = runOp(st, [&](auto finish) {
      tls.async_handshake(ssl::stream_base::client, [finish](beast::error_code e) mutable { finish(e); });
    });
    if (ec) return fail("tls handshake", ec, st);
    return {};
  }

  // Starts one asynchronous operation on the I/O thread and waits for its completion. A cancelled
  // scope aborts the connection, which completes the operation at once; the call still waits for
  // that completion so that nothing it references is touched afterwards.
  template <class Initiate>
  beast::error_code runOp(std::stop_token st, Initiate initiate) {
    std::promise<beast::error_code> done;
    auto result = done.get_future();
    auto finish = [&done](beast::error_code ec) { done.set_value(ec); };
    net::post(io_, [&, finish]() mutable {
      if (aborted_) {
        finish(net::error::operation_aborted);
        return;
      }
      initiate(finish);
    });
    std::stop_callback onStop(st, [this] { abort(); });
    return result.get();
  }

  Error fail(std::string_view step, const beast::error_code& ec, const std::stop_token& st) const {
    if (st.stop_requested()) return Error{kCanceled};
    return Error{std::string(step) + ": " + ec.message()};
  }

  void abort() {
    net::post(io_, [this] {
      if (aborted_) return;
      aborted_ = true;
      resolver_.cancel();
      beast::error_code ignored;
      auto& sock = beast::get_lowest_layer(ws_).socket();
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
      {
        std::lock_guard lock(pongMu_);
        dead_ = true;
      }
      pongCv_.notify_all();
    });
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> guard_{net::make_work_guard(io_)};
  std::shared_ptr<ssl::context> tlsCtx_;  // TLS only
  tcp::resolver resolver_{io_};
  websocket::stream<Next> ws_;
  bool aborted_ = false;  // I/O thread only

  std::mutex pongMu_;
  std::condition_variable_any pongCv_;
  std::uint64_t pongs_ = 0;
  bool dead_ = false;

  std::thread thread_;
};

template <bool kTls>
Result<std::unique_ptr<WsConnection>> openConnection(const WsEndpoint& ep, std::size_t readLimit,
                                                     std::stop_token st) {
  auto conn = std::make_unique<BeastConnection<kTls>>(readLimit);
  if (auto s = conn->open(ep, st); !s) return s.error();
  return std::unique_ptr<WsConnection>(std::move(conn));
}

}  // namespace

Result<std::unique_ptr<WsConnection>> dialWebSocket(std::string_view url, std::size_t readLimit,
                                                    std::stop_token st) {
  auto ep = parseWsURL(url);
  if (!ep) return ep.error();
  if (ep->tls) return openConnection<true>(*ep, readLimit, st);
  return openConnection<false>(*ep, readLimit, st);
}

}  // namespace velmor::signaling
