/*
 * Implements the loopback test peers. ScriptedWsServer's accept thread wraps each socket in a
 * Conn, records it in `live`, and starts a thread that does the handshake, runs the script, then
 * closes the socket and drops the Conn from `live`. KillSwitch lets another thread shut a socket
 * down so a blocked accept, read or write returns. The destructor relies on this order: stop
 * accepting, kill live connections, then join every connection thread. HttpResponder serves one
 * request per connection on a single thread. Blackhole and closedPort only use plain sockets.
 */
#include "tests/signaling/support/scripted_ws_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "proto/envelope.h"

namespace velmor::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A raw socket handle that another thread may shut down while this one is blocked on it.
class KillSwitch {
 public:
  void arm(int fd) {
    std::lock_guard lock(mu_);
    fd_ = fd;
  }
  void disarm() {
    std::lock_guard lock(mu_);
    fd_ = -1;
  }
  // shutdown wakes a blocked call without releasing the descriptor. The lock means that once
  // disarm() has returned, pull() can no longer touch an fd that is about to be closed.
  void pull() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
};

class Conn final : public ScriptedConn {
 public:
  // Arming at construction lets kill() end a connection even while it is still in the HTTP
  // handshake.
  explicit Conn(tcp::socket sock) : ws_(std::move(sock)) {
    kill_.arm(ws_.next_layer().native_handle());
    ws_.read_message_max(0);  // the test decides what is too big, not this peer
    // Beast answers pings itself during a read. This callback only counts them, in an atomic
    // because the test thread may read the count at the same time.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
  }
  ~Conn() override { finish(); }

  // The upgrade request is read by hand so its target can be kept before accepting. A request that
  // is not a WebSocket upgrade ends the connection with false.
  bool handshake() {
    beast::error_code ec;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(ws_.next_layer(), buf, req, ec);
    if (ec || !websocket::is_upgrade(req)) return false;
    target_ = std::string(req.target());
    ws_.accept(req, ec);
    return !ec;
  }

  std::optional<std::string> read() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  bool write(std::string_view text) override {
    beast::error_code ec;
    // Every message goes out as a text frame.
    ws_.text(true);
    ws_.write(net::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  void kill() override { kill_.pull(); }
  std::string target() const override { return target_; }
  int pingsSeen() const override { return pings_.load(); }
  int closeCode() const override { return ws_.reason().code; }

  // Disarm comes before close, so a concurrent kill() cannot shut down a descriptor that has
  // already been closed and possibly reused.
  void finish() {
    kill_.disarm();
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }
  KillSwitch& killSwitch() { return kill_; }

 private:
  websocket::stream<tcp::socket> ws_;
  KillSwitch kill_;
  std::string target_;
  std::atomic<int> pings_{0};
};

// Binding to port 0 lets the OS pick a free loopback port, which port() reads back later.
tcp::acceptor listenLoopback(net::io_context& io, int receiveBufferBytes) {
  tcp::acceptor acc(io);
  acc.open(tcp::v4());
  acc.set_option(tcp::acceptor::reuse_address(true));
  // Set on the listener so accepted sockets start with it, before the window is advertised.
  if (receiveBufferBytes > 0) acc.set_option(net::socket_base::receive_buffer_size(receiveBufferBytes));
  acc.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  acc.listen();
  return acc;
}

}  // namespace

// `live` holds shared pointers, so killAll can reach a Conn while its thread is still using it.
// `threads` only grows and is joined in the destructor.
struct ScriptedWsServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor;
  KillSwitch acceptKill;
  Script script;
  std::mutex mu;
  std::list<std::shared_ptr<Conn>> live;
  std::vector<std::thread> threads;
  std::thread acceptThread;

  Impl(Script s, int receiveBufferBytes)
      : acceptor(listenLoopback(io, receiveBufferBytes)), script(std::move(s)) {
    acceptKill.arm(acceptor.native_handle());
  }
};

// The lock is held while the Conn and its thread are recorded. The thread's final removal from
// `live` therefore waits until both entries exist.
ScriptedWsServer::ScriptedWsServer(Script script, Options options)
    : impl_(std::make_unique<Impl>(std::move(script), options.receiveBufferBytes)) {
  impl_->acceptThread = std::thread([this] {
    Impl& im = *impl_;
    while (true) {
      beast::error_code ec;
      tcp::socket sock = im.acceptor.accept(ec);
      // Accept fails once acceptKill shuts the listener down, and this is how the loop ends.
      if (ec) return;
      ++connections_;
      auto conn = std::make_shared<Conn>(std::move(sock));
      std::lock_guard lock(im.mu);
      im.live.push_back(conn);
      im.threads.emplace_back([&im, conn] {
        // The script runs only after a successful upgrade. Either way, the socket is closed and
        // the Conn leaves `live`.
        if (conn->handshake()) im.script(*conn);
        conn->finish();
        std::lock_guard lock(im.mu);
        im.live.remove(conn);
      });
    }
  });
}

// The accept thread is joined first, so no new connection thread can start. Only then are the live
// connections killed and their threads collected.
ScriptedWsServer::~ScriptedWsServer() {
  impl_->acceptKill.pull();
  impl_->acceptThread.join();
  killAll();
  // The threads are swapped out under the lock and joined outside it. Each one takes that lock to
  // remove itself, so joining while holding it would deadlock.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t ScriptedWsServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void ScriptedWsServer::killAll() {
  std::lock_guard lock(impl_->mu);
  for (auto& c : impl_->live) c->kill();
}

// Checks that the first message decodes as a register envelope before answering "registered". A
// read, decode or write failure gives nullopt.
std::optional<nlohmann::json> acceptRegistration(ScriptedConn& conn) {
  auto first = conn.read();
  if (!first) return std::nullopt;
  auto env = proto::decodeEnvelope(*first);
  if (!env || proto::parseKind(env->kind) != proto::SignalKind::kRegister) return std::nullopt;
  if (!conn.write(proto::encodeEnvelope(proto::SignalKind::kRegistered, nullptr))) return std::nullopt;
  return env->payload;
}

std::vector<std::string> readUntilClosed(ScriptedConn& conn) {
  std::vector<std::string> out;
  while (auto m = conn.read()) out.push_back(std::move(*m));
  return out;
}

// sin_port is left at zero, so the kernel picks the port, which getsockname then reads back. With
// a backlog of 16, connects complete in the kernel, but nothing ever accepts or answers them.
Blackhole::Blackhole() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Blackhole::~Blackhole() {
  ::close(fd_);
}

// io is declared before acceptor, so it exists when listenLoopback uses it.
struct HttpResponder::Impl {
  net::io_context io;
  tcp::acceptor acceptor{listenLoopback(io, 0)};
  KillSwitch acceptKill;
  int status = 200;
  mutable std::mutex mu;
  std::vector<std::string> requests;
  std::thread thread;
};

HttpResponder::HttpResponder(int status) : impl_(std::make_unique<Impl>()) {
  impl_->status = status;
  impl_->acceptKill.arm(impl_->acceptor.native_handle());
  // Requests are handled one at a time. A request that fails to parse is skipped without a reply.
  impl_->thread = std::thread([im = impl_.get()] {
    while (true) {
      beast::error_code ec;
      tcp::socket sock = im->acceptor.accept(ec);
      if (ec) return;
      beast::flat_buffer buf;
      http::request<http::empty_body> req;
      http::read(sock, buf, req, ec);
      if (ec) continue;
      {
        std::lock_guard lock(im->mu);
        im->requests.push_back(std::string(req.method_string()) + " " + std::string(req.target()));
      }
      // The reply repeats the request's HTTP version with the configured status, then the socket
      // is shut down, since keep-alive is off.
      http::response<http::empty_body> res{static_cast<http::status>(im->status), req.version()};
      res.keep_alive(false);
      http::write(sock, res, ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  });
}

// Shutting the listener down makes accept fail, which ends the loop so the join can return.
HttpResponder::~HttpResponder() {
  impl_->acceptKill.pull();
  impl_->thread.join();
}

std::uint16_t HttpResponder::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::vector<std::string> HttpResponder::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// The port is read before closing. The probe tests then dial it expecting a refused connection.
std::uint16_t closedPort() {
  // Bind, read the port and close: nothing listens there afterwards.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace velmor::testing
