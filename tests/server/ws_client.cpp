/*
 * Implements WsClient on Beast WebSocket streams, over plain TCP or over TLS when a CA file is
 * given. connect() builds an Owned wrapper holding the io_context, an optional TLS context and a
 * Client. It then connects, shakes hands synchronously and starts a read chain that queues every
 * incoming text message. Nothing runs in the background: send, read and waitClosed each pump the
 * io_context one handler at a time, and only then do queued reads, the ended flag and the close
 * code advance. The ioc pointer on Client must be set before any of these calls.
 */
#include "tests/server/ws_client.h"

#include <deque>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "proto/envelope.h"

namespace velmor::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Stream is either beast::tcp_stream or an ssl_stream over it; the constructor forwards its
// arguments to the websocket stream, so it takes the io_context and, for TLS, the ssl context.
template <class Stream>
class Client final : public WsClient {
 public:
  template <class... Args>
  explicit Client(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& ws() { return ws_; }

  // Keeps exactly one read outstanding: each completed message re-arms the read, and the first
  // error ends the chain for good. Handlers run only inside runOne, so messages arrive only while
  // some call is pumping.
  void startReading() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        ended_ = true;
        // A close code is kept only when the server sent a close frame carrying one; a dropped
        // socket leaves code_ empty.
        if (ws_.reason().code != websocket::close_code::none) code_ = ws_.reason().code;
        return;
      }
      messages_.push_back(beast::buffers_to_string(buffer_.cdata()));
      // Empties the buffer so the next message is not appended to this one.
      buffer_.consume(buffer_.size());
      startReading();
    });
  }

  // Pumps the io_context until this write's handler has run. Those pumps may also complete the
  // pending read, so messages can be queued during a send.
  bool send(const std::string& text) override {
    if (ended_) return false;
    bool done = false;
    beast::error_code result;
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, size_t) {
      done = true;
      result = ec;
    });
    while (!done) runOne(std::chrono::milliseconds(5000));
    return !result;
  }

  // Messages already queued are returned even after the connection ended; "closed" is reported
  // only when the queue is empty and ended_ is set.
  Result<std::string> read(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (messages_.empty() && !ended_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return Error{"timeout"};
      // Passes the remaining time so one pump cannot run past the deadline; the loop checks the
      // deadline again after each handler.
      runOne(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    if (messages_.empty()) return Error{"closed"};
    std::string m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }

  std::optional<int> closeCode() const override { return code_; }

  bool waitClosed(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      runOne(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      // Clears after every pump, so messages arriving while waiting are dropped and not left for a
      // later read.
      messages_.clear();
    }
    return true;
  }

  asio::io_context* ioc = nullptr;

 private:
  // restart() is needed because once run_one_for returns for lack of work or after a stop, later
  // run calls return at once until the context is restarted.
  void runOne(std::chrono::milliseconds limit) {
    ioc->restart();
    ioc->run_one_for(limit);
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> messages_;
  bool ended_ = false;
  std::optional<int> code_;
};

// Owns the io_context ahead of the client so the stream is destroyed first.
template <class Stream>
struct Owned final : WsClient {
  // Members are destroyed in reverse order: client first, then the TLS context its stream refers
  // to, then the io_context.
  asio::io_context ioc;
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<Client<Stream>> client;

  bool send(const std::string& t) override { return client->send(t); }
  Result<std::string> read(std::chrono::milliseconds t) override { return client->read(t); }
  std::optional<int> closeCode() const override { return client->closeCode(); }
  bool waitClosed(std::chrono::milliseconds t) override { return client->waitClosed(t); }
};

}  // namespace

namespace {

// Binds the socket to `source` before it connects, when a source is given.
template <class Stream>
void connectFrom(Stream& lowest, const tcp::endpoint& ep, const std::string& source) {
  // The socket must be opened before bind; port 0 lets the system choose the local port, and the
  // later connect keeps this binding.
  if (!source.empty()) {
    lowest.socket().open(tcp::v4());
    lowest.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
  }
  lowest.connect(ep);
}

}  // namespace

std::unique_ptr<WsClient> WsClient::connect(uint16_t port, const std::string& path, const std::string& caFile,
                                            const std::string& sourceAddress) {
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (caFile.empty()) {
    auto o = std::make_unique<Owned<beast::tcp_stream>>();
    o->client = std::make_unique<Client<beast::tcp_stream>>(o->ioc);
    o->client->ioc = &o->ioc;
    auto& ws = o->client->ws();
    connectFrom(beast::get_lowest_layer(ws), ep, sourceAddress);
    ws.handshake(host, path);
    // Caps incoming messages at 1 << 20 = 1,048,576 bytes; a larger one fails the read and ends
    // the connection.
    ws.read_message_max(1 << 20);
    o->client->startReading();
    return o;
  }
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto o = std::make_unique<Owned<TlsStream>>();
  o->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  // Only the certificate in caFile is trusted, and verify_peer makes the TLS handshake fail when
  // the server's certificate does not chain to it.
  o->tls->load_verify_file(caFile);
  o->tls->set_verify_mode(asio::ssl::verify_peer);
  o->client = std::make_unique<Client<TlsStream>>(o->ioc, *o->tls);
  o->client->ioc = &o->ioc;
  auto& ws = o->client->ws();
  connectFrom(beast::get_lowest_layer(ws), ep, sourceAddress);
  // The TLS handshake must finish before the WebSocket upgrade is sent over it.
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake(host, path);
  ws.read_message_max(1 << 20);
  o->client->startReading();
  return o;
}

// Answers with the first message after the send, within read's default 5 s; a send failure is
// reported without reading.
Result<std::string> WsClient::registerAs(const std::string& deviceId, const std::string& token) {
  if (!send(proto::encodeEnvelope(proto::SignalKind::kRegister,
                                  proto::toJson(proto::RegisterPayload{deviceId, token})))) {
    return Error{"send failed"};
  }
  return read();
}

}  // namespace velmor::testsupport
