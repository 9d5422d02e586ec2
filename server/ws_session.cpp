#include "server/ws_session.h"

#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/log.h"
#include "server/client_address.h"
#include "server/run_blocking.h"

namespace velmor::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A device must say who it is soon after connecting; pings alone do not keep an anonymous socket open.
constexpr auto kRegisterTimeout = 10s;
// A device that reads too slowly is disconnected rather than buffered without end. Senders are held to
// byte budgets (byte_budgets.h) well below this, so only a reader that has all but stopped reaches it.
constexpr size_t kMaxQueuedMessages = 1024;
constexpr size_t kMaxQueuedBytes = size_t{4} * 1024 * 1024;
// A device that sends nothing is pinged after kPingAfter and dropped once kIdleTimeout passes without a
// frame from it, the same deadlines Beast's own idle timeout keeps. Beast re-arms its timer at the start
// of every read, which costs a timer-queue removal and insertion plus a cancelled wait sent through the
// strand for every message, and with ten thousand sockets that work grows with the queue. The session
// keeps the deadlines itself with one timer that moves only when it fires.
constexpr auto kPingAfter = 30s;
constexpr auto kIdleTimeout = 60s;
// Pings come up to this much earlier than kPingAfter, at random, so sockets opened together (all of them,
// after a restart) do not all ping at the same moment every half minute.
constexpr auto kPingSpread = 5s;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

template <class Stream>
class WsSession final : public Connection, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, NetContext& ctx)
      : ws_(std::move(stream)), ctx_(ctx), keepAlive_(ws_.get_executor()) {}

  void start(UpgradeRequest req) {
    beast::error_code ec;
    const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    if (!ec) address_ = clientAddressKey(peer.address().to_string());
    asio::co_spawn(ws_.get_executor(), run(this->shared_from_this(), std::move(req)), asio::detached);
  }

  void send(std::shared_ptr<const std::string> text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->enqueue(std::move(text));
    });
  }

  void close(CloseReason reason) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), reason] {
      if (reason == CloseReason::kReplaced) {
        self->beginClose({websocket::close_code::policy_error, "replaced by a newer connection"});
      } else {
        self->beginClose({websocket::close_code::going_away, "server shutting down"});
      }
    });
  }

 private:
  // `self` keeps the session alive for the whole coroutine.
  asio::awaitable<void> run(std::shared_ptr<WsSession> self, UpgradeRequest req) {
    websocket::stream_base::timeout timeouts{};
    // The idle timeout is the session's own (keepAliveDue); Beast still bounds the opening and closing
    // handshakes.
    timeouts.handshake_timeout = 10s;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // Pongs (and pings) count as signs of life, as they do for Beast's idle timeout.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(Clock::now()); });
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "velmor-server"); }));
    ws_.read_message_max(proto::kMaxMessageBytes);
    ws_.text(true);

    if (auto [ec] = co_await ws_.async_accept(req, kUseTuple); ec) co_return;
    heard(Clock::now());
    armKeepAlive(heard_ + pingDelay());
    if (!co_await registerDevice()) {
      keepAlive_.cancel();
      co_return;
    }

    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer_, kUseTuple);
      if (ec) {
        logEnd(ec);
        break;
      }
      heard(Clock::now());
      if (!ws_.got_text()) {
        enqueueText(errorEnvelope(code::kBadPayload, "only text messages are accepted"));
      } else {
        const auto data = buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (auto reply = co_await route(text)) enqueueText(std::move(*reply));
      }
      buffer_.consume(buffer_.size());
    }
    keepAlive_.cancel();
    ctx_.registry.remove(deviceId_, this);
    // A newer connection of the device to this instance keeps its place among the instances.
    if (ctx_.relayPool != nullptr && !ctx_.registry.online(deviceId_)) {
      asio::post(*ctx_.relayPool, [&relay = ctx_.relay, id = deviceId_] { relay.release(id); });
    }
  }

  void heard(Clock::time_point now) {
    heard_ = now;
    pinged_ = false;
  }

  static Clock::duration pingDelay() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    const auto spread = std::chrono::duration_cast<Clock::duration>(kPingSpread).count();
    return kPingAfter - Clock::duration(std::uniform_int_distribution<Clock::rep>(0, spread - 1)(rng));
  }

  void armKeepAlive(Clock::time_point at) {
    keepAlive_.expires_at(at);
    keepAlive_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->keepAliveDue();
    });
  }

  // Runs on the session's strand when the timer fires. Frames heard since it was set only moved the
  // deadlines, so it is set again for the later one rather than on every message.
  void keepAliveDue() {
    if (closing_) return;
    const auto now = Clock::now();
    if (!pinged_) {
      const auto due = heard_ + pingDelay();
      if (now < due) return armKeepAlive(due);
      pinged_ = true;
      // At most one ping is in flight: a peer that stopped reading can hold one for long.
      if (!pinging_) {
        pinging_ = true;
        ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code) { self->pinging_ = false; });
      }
      return armKeepAlive(heard_ + kIdleTimeout);
    }
    if (now < heard_ + kIdleTimeout) return armKeepAlive(heard_ + kIdleTimeout);
    log::debug("device connection timed out", {{"device_id", deviceId_}});
    beast::get_lowest_layer(ws_).close();
  }

  // Messages of one connection are handled one after another, in order, wherever that happens.
  asio::awaitable<std::optional<std::string>> route(std::string_view text) {
    if (ctx_.relayPool == nullptr) co_return ctx_.router.handle({deviceId_, address_}, text, Clock::now());
    co_return co_await runBlocking(*ctx_.relayPool, [&] {
      return ctx_.router.handle({deviceId_, address_}, text, Clock::now());
    });
  }

  // The first message must register a known device with its token; anything else is answered with an
  // "error" envelope and the connection is closed.
  asio::awaitable<bool> registerDevice() {
    asio::steady_timer deadline(ws_.get_executor(), kRegisterTimeout);
    deadline.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) beast::get_lowest_layer(s->ws_).close();
    });
    auto [ec, n] = co_await ws_.async_read(buffer_, kUseTuple);
    if (ec) co_return false;
    std::string first = beast::buffers_to_string(buffer_.cdata());
    buffer_.consume(buffer_.size());

    auto reg = readRegister(ws_.got_text() ? first : std::string());
    if (auto* err = std::get_if<proto::ErrorPayload>(&reg)) {
      co_await reject(err->code, err->message);
      co_return false;
    }
    auto& payload = std::get<proto::RegisterPayload>(reg);
    auto known = co_await runBlocking(
        ctx_.blocking, [&] { return ctx_.auth.verify(payload.deviceId, payload.deviceToken); });
    deadline.cancel();
    if (!known) {
      log::error("device check failed", {{"err", known.errorText()}});
      co_await reject(code::kInternal, "the server cannot check devices right now");
      co_return false;
    }
    if (!*known) {
      log::info("device rejected", {{"device_id", payload.deviceId.substr(0, 16)}});
      co_await reject(code::kUnauthorized, "unknown device or wrong token");
      co_return false;
    }
    deviceId_ = payload.deviceId;
    // From joining the registry until "registered" is queued, relayed messages wait behind it.
    holding_ = true;
    // Join the registry before "registered" can reach the device, so a peer it tells at once can reach it.
    // Messages relayed to us meanwhile wait (holding_) and follow "registered".
    if (auto previous = ctx_.registry.add(deviceId_, this->shared_from_this())) {
      previous->close(CloseReason::kReplaced);
    }
    // Among several instances the device is also claimed in the shared presence, which makes any other
    // instance still holding it close that connection: the newest one wins.
    if (ctx_.relayPool != nullptr) {
      co_await runBlocking(*ctx_.relayPool, [&] {
        ctx_.relay.claim(deviceId_);
        return true;
      });
    }
    holding_ = false;
    enqueueText(registeredEnvelope());
    for (auto& early : std::exchange(early_, {})) enqueue(std::move(early));
    log::debug("device connected", {{"device_id", deviceId_}});
    co_return true;
  }

  asio::awaitable<void> reject(std::string_view code, std::string_view message) {
    const std::string text = errorEnvelope(code, message);
    if (auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kUseTuple); ec) co_return;
    co_await ws_.async_close({websocket::close_code::policy_error, std::string(code)}, kUseTuple);
  }

  void logEnd(beast::error_code ec) {
    if (ec == websocket::error::message_too_big) {
      log::info("signalling message too large", {{"device_id", deviceId_}});
    } else if (ec != websocket::error::closed && ec != asio::error::operation_aborted) {
      log::debug("device connection ended", {{"device_id", deviceId_}, {"err", ec.message()}});
    }
  }

  void enqueueText(std::string text) { enqueue(std::make_shared<const std::string>(std::move(text))); }

  // Runs on the session's strand. One write is in flight at a time; the rest wait here in order.
  void enqueue(std::shared_ptr<const std::string> text) {
    if (closing_) return;
    if (holding_) {
      // Claiming the device among instances takes a round trip, and a message relayed meanwhile must not
      // reach the device before "registered". The byte budgets bound what can pile up here.
      early_.push_back(std::move(text));
      return;
    }
    if (queue_.size() >= kMaxQueuedMessages || queuedBytes_ + text->size() > kMaxQueuedBytes) {
      log::warn("slow device disconnected", {{"device_id", deviceId_}, {"queued", queue_.size()}});
      // Keep only the message being written; the close frame follows it.
      while (queue_.size() > (writing_ ? 1 : 0)) {
        queuedBytes_ -= queue_.back()->size();
        queue_.pop_back();
      }
      beginClose({websocket::close_code::policy_error, "too slow"});
      return;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    if (!writing_) writeNext();
  }

  void writeNext() {
    if (queue_.empty()) {
      if (closing_) sendClose();
      return;
    }
    writing_ = true;
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onWrite(ec); });
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (ec) {
      // The read loop sees the broken connection and ends the session.
      closing_ = true;
      queue_.clear();
      queuedBytes_ = 0;
      return;
    }
    writeNext();
  }

  void beginClose(websocket::close_reason reason) {
    if (closing_) return;
    closing_ = true;
    closeReason_ = std::move(reason);
    if (!writing_) sendClose();
  }

  void sendClose() {
    ws_.async_close(closeReason_, [self = this->shared_from_this()](beast::error_code) {});
  }

  websocket::stream<Stream> ws_;
  NetContext& ctx_;
  beast::flat_buffer buffer_;
  std::string deviceId_;
  std::string address_;  // clientAddressKey of the peer
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool holding_ = false;
  std::vector<std::shared_ptr<const std::string>> early_;
  websocket::close_reason closeReason_;
  asio::steady_timer keepAlive_;
  Clock::time_point heard_{};  // the last frame from the device
  bool pinged_ = false;        // a ping went out and nothing came since
  bool pinging_ = false;
};

}  // namespace

void startWsSession(PlainStream stream, UpgradeRequest req, NetContext& ctx) {
  std::make_shared<WsSession<PlainStream>>(std::move(stream), ctx)->start(std::move(req));
}

void startWsSession(TlsStream stream, UpgradeRequest req, NetContext& ctx) {
  std::make_shared<WsSession<TlsStream>>(std::move(stream), ctx)->start(std::move(req));
}

}  // namespace velmor::server
