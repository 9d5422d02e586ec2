#include "app/bridge/ws_bridge.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <deque>
#include <thread>

#include "app/bridge/call_pool.h"
#include "app/bridge/protocol.h"
#include "common/descriptors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/random.h"

namespace velmor::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kCookieName = "velmor_bridge";
// The origin of the window's own page (the shell's UI scheme), should it ever open this socket.
constexpr std::string_view kWindowOrigin = "velmor://app";
// A UI that stops reading must not make the program hold frames without bound.
constexpr size_t kMaxQueuedBytes = 32u << 20;
// Messages up to this size are read and answered (with an error past kMaxMessageBytes); a larger
// one is not even buffered: the connection is closed with "message too big" and the page
// reconnects.
constexpr size_t kMaxReadBytes = 2 * kMaxMessageBytes;

bool sameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string queryParam(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

std::string cookieValue(std::string_view header, std::string_view key) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header = header.substr(semi + 1);
  }
  return {};
}

std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// One connected UI: reads calls, writes answers and events, one write in flight.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(websocket::stream<beast::tcp_stream> ws, const Catalogue& catalogue, CallPool& calls,
            EventBus& events)
      : ws_(std::move(ws)), catalogue_(catalogue), calls_(calls), events_(events) {}

  ~WsSession() {
    if (subscription_) events_.unsubscribe(subscription_);
  }

  asio::awaitable<void> run(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxReadBytes);
    co_await ws_.async_accept(req, asio::use_awaitable);
    std::weak_ptr<WsSession> weak = shared_from_this();
    subscription_ = events_.subscribe([weak](const std::string& name, const nlohmann::json& payload) {
      if (auto self = weak.lock()) self->enqueue(encodeEvent(name, payload));
    });
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(n);
      dispatchMessage(catalogue_, calls_, text, [weak](std::string answer) {
        if (auto self = weak.lock()) self->enqueue(std::move(answer));
      });
    }
    closed_ = true;
  }

 private:
  // Called from any thread: hand the text to the connection's executor.
  void enqueue(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      if (self->queuedBytes_ + text.size() > kMaxQueuedBytes) return;
      self->queuedBytes_ += text.size();
      self->queue_.push_back(std::move(text));
      if (self->queue_.size() == 1) self->writeNext();
    });
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queuedBytes_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
        self->queuedBytes_ = 0;
        return;
      }
      if (!self->queue_.empty()) self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  const Catalogue& catalogue_;
  CallPool& calls_;
  EventBus& events_;
  int subscription_ = 0;
  std::deque<std::string> queue_;
  size_t queuedBytes_ = 0;
  bool closed_ = false;
};

}  // namespace

struct WsBridge::Impl {
  const Catalogue& catalogue;
  EventBus& events;
  Options options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string token = randomToken(32);
  std::thread thread;
  // Destroyed first: calls still running finish while the catalogue and the executor they answer
  // through are alive.
  CallPool calls;

  // The names this bridge answers to, set once it listens: "127.0.0.1:PORT" and "localhost:PORT",
  // and the origins of pages it served itself.
  std::array<std::string, 2> hosts;
  std::array<std::string, 3> origins;

  Impl(const Catalogue& c, EventBus& e, Options o) : catalogue(c), events(e), options(std::move(o)) {}

  void knowPort(uint16_t port) {
    const std::string p = std::to_string(port);
    hosts = {"127.0.0.1:" + p, "localhost:" + p};
    origins = {std::string(kWindowOrigin), "http://127.0.0.1:" + p, "http://localhost:" + p};
  }

  // A page whose name an attacker points at 127.0.0.1 (DNS rebinding) sends that name as Host.
  bool hostAllowed(const http::request<http::string_body>& req) const {
    if (req.count(http::field::host) != 1) return false;
    return std::ranges::find(hosts, req[http::field::host]) != hosts.end();
  }

  // Browsers send the cookie to every port of 127.0.0.1, and any page may open a WebSocket to any
  // address: only the Origin tells the UI from another program's page. Clients that are no
  // browser send none.
  bool originAllowed(const http::request<http::string_body>& req) const {
    const size_t n = req.count(http::field::origin);
    if (n == 0) return true;
    return n == 1 && std::ranges::find(origins, req[http::field::origin]) != origins.end();
  }

  bool tokenInQuery(const http::request<http::string_body>& req) const {
    return sameToken(queryParam(req.target(), "token"), token);
  }

  // The cookie only lets a reload fetch the page's files again; the bridge itself needs the
  // token, which the page keeps for its own origin.
  bool mayUpgrade(const http::request<http::string_body>& req) const {
    return pathOf(req.target()) == "/bridge" && hostAllowed(req) && originAllowed(req) && tokenInQuery(req);
  }

  bool mayFetch(const http::request<http::string_body>& req) const {
    return hostAllowed(req) &&
           (tokenInQuery(req) || sameToken(cookieValue(req[http::field::cookie], kCookieName), token));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      stream.expires_never();
      if (websocket::is_upgrade(req)) {
        if (!mayUpgrade(req)) {
          co_await reply(stream, req, http::status::forbidden, "text/plain", "forbidden");
          co_return;
        }
        auto session = std::make_shared<WsSession>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                   catalogue, calls, events);
        co_await session->run(std::move(req));
        co_return;
      }
      if (!co_await serveAsset(stream, req)) co_return;
      if (!req.keep_alive()) co_return;
    }
  }

  asio::awaitable<bool> serveAsset(beast::tcp_stream& stream, const http::request<http::string_body>& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      co_return co_await reply(stream, req, http::status::method_not_allowed, "text/plain",
                               "method not allowed");
    }
    if (!mayFetch(req))
      co_return co_await reply(stream, req, http::status::forbidden, "text/plain", "forbidden");
    std::string path(pathOf(req.target()));
    if (path == "/") path = "/index.html";
    std::optional<Asset> asset = options.assets ? options.assets(path) : std::nullopt;
    if (!asset) co_return co_await reply(stream, req, http::status::not_found, "text/plain", "not found");
    co_return co_await reply(stream, req, http::status::ok, asset->contentType, asset->bytes);
  }

  asio::awaitable<bool> reply(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                              http::status status, std::string_view type, std::string_view body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // Another program's page on 127.0.0.1 is the same site as the UI: it must not frame the UI
    // (which would find its token in the tab) and steer its clicks. The first address of the
    // page carries the token, so it never goes out as a referrer.
    res.set("X-Frame-Options", "DENY");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.set("Referrer-Policy", "no-referrer");
    if (status == http::status::ok && tokenInQuery(req)) {
      res.set(http::field::set_cookie,
              std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = std::string(body);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_return !ec && status == http::status::ok;
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      markCloseOnExec(socket.native_handle());
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

WsBridge::WsBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsBridge::~WsBridge() {
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t WsBridge::port() const {
  return impl_->acceptor.local_endpoint().port();
}
const std::string& WsBridge::token() const {
  return impl_->token;
}

Result<std::unique_ptr<WsBridge>> WsBridge::start(const Catalogue& catalogue, EventBus& events,
                                                  Options options) {
  auto impl = std::make_unique<Impl>(catalogue, events, std::move(options));
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  // Asio opens without close-on-exec: a command the program starts would keep the port bound.
  if (!ec) markCloseOnExec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"bridge listen: " + ec.message()};

  const uint16_t port = impl->acceptor.local_endpoint().port();
  impl->knowPort(port);
  if (!impl->options.dataDir.empty()) {
    nlohmann::ordered_json info{{"port", port}, {"token", impl->token}};
    if (auto st = files::mkdirPrivate(impl->options.dataDir); !st) return wrap("bridge", st.error());
    if (auto st = files::writeAtomicPrivate(impl->options.dataDir / "bridge.json", info.dump(2)); !st) {
      return wrap("write bridge.json", st.error());
    }
  }
  asio::co_spawn(impl->io, impl->acceptLoop(), asio::detached);
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  log::info("bridge listening", {{"port", port}});
  return std::unique_ptr<WsBridge>(new WsBridge(std::move(impl)));
}

}  // namespace velmor::bridge
