/*
 * Keeps a registered WebSocket connection to a signalling server and rebuilds it after each loss.
 * run loops over attempts, and each attempt gets a stop source from beginAttempt that
 * setServerURLs can cancel. runOnce dials, sends the register envelope and checks the answer
 * before calling serve. serve runs a writer thread that drains the shared SendQueue and a
 * keepalive thread, while the calling thread reads and dispatches. connected_ gates send, and
 * attemptMu_ ties server-list changes to the loop's choice of the next server and its delay.
 */
#include "app/internal/signaling/client.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/internal/signaling/reconnect_delay.h"
#include "app/internal/signaling/send_queue.h"
#include "app/internal/signaling/ws_connection.h"
#include "app/internal/signaling/ws_url.h"
#include "common/cancel.h"
#include "common/log.h"

namespace velmor::signaling {
namespace {

// Cancels the connection scope however the serving of a connection is left, so its tasks always
// end before the connection object goes away.
struct CancelOnExit {
  // Refers to serve's connScope, so the writer and keepalive threads see the stop.
  std::stop_source& src;
  ~CancelOnExit() { src.request_stop(); }
};

}  // namespace

Client::Client(std::shared_ptr<URLSelector> selector, std::string deviceId, std::string deviceToken)
    : Client(std::move(selector), std::move(deviceId), std::move(deviceToken), Options{}) {}

Client::Client(std::shared_ptr<URLSelector> selector, std::string deviceId, std::string deviceToken,
               Options options)
    : selector_(std::move(selector)),
      deviceId_(std::move(deviceId)),
      deviceToken_(std::move(deviceToken)),
      options_(std::move(options)),
      queue_(std::make_unique<SendQueue>(options_.queueCapacity)) {
  // A null selector is replaced by a default one, so selector_ is never null afterwards.
  if (!selector_) selector_ = std::make_shared<URLSelector>();
  if (!options_.sleeper) {
    // The default sleeper is a real wait that ends early when the stop token fires.
    options_.sleeper = [](std::stop_token st, std::chrono::nanoseconds d) { return sleepFor(st, d); };
  }
}

Client::~Client() = default;

void Client::onMessage(proto::SignalKind kind, MessageHandler handler) {
  handlers_[kind] = std::move(handler);
}

void Client::onStatus(StatusCallback callback) {
  onStatusChange_ = std::move(callback);
}

Status Client::send(proto::SignalKind kind, const nlohmann::ordered_json& payload) {
  std::string msg = proto::encodeEnvelope(kind, payload);
  {
    std::shared_lock lock(mu_);
    if (!connected_) return Error{kNotConnected};
  }
  // When the queue is at capacity the message is dropped, never waited on.
  if (!queue_->tryPush(std::move(msg))) return Error{kSendBufferFull};
  return {};
}

void Client::setServerURLs(std::vector<std::string> urls) {
  // The first URL is copied before the list is moved into the selector.
  const std::string first = urls.empty() ? std::string() : urls.front();
  std::lock_guard lock(attemptMu_);
  selector_->setURLs(std::move(urls));
  // A dial already headed to the new first server keeps going; for example, dialling "a" when the
  // new list is ["a","b"] is left alone. During a wait attemptURL_ is "", so any new list ends the
  // wait.
  if (!attemptURL_.empty() && attemptURL_ == first) return;
  listChanged_ = true;
  attemptStop_.request_stop();
}

std::stop_source Client::beginAttempt(bool dial) {
  std::stop_source source;
  std::lock_guard lock(attemptMu_);
  // Publishing this source lets setServerURLs cancel exactly the dial or wait that is under way.
  attemptStop_ = source;
  attemptURL_ = dial ? selector_->current() : std::string();
  // A dial starts from the list as it is now, so a change made before it is already taken.
  if (dial) listChanged_ = false;
  return source;
}

bool Client::advanceUnlessListChanged() {
  std::lock_guard lock(attemptMu_);
  if (listChanged_) {
    listChanged_ = false;
    return false;
  }
  // The advance happens under the same lock as setURLs, so a new list cannot land between the
  // check and the move.
  selector_->advance();
  return true;
}

void Client::run(std::stop_token scope) {
  int attempt = 0;
  while (true) {
    bool registered = false;
    const auto started = std::chrono::steady_clock::now();
    std::stop_source attemptStop = beginAttempt(true);
    Error err = [&] {
      // Cancelling the scope also cancels the attempt, and the callback lives only as long as
      // runOnce.
      std::stop_callback follow(scope, [&attemptStop] { attemptStop.request_stop(); });
      return runOnce(attemptStop.get_token(), registered);
    }();
    if (scope.stop_requested()) return;
    // After a list change there is no advance and no delay, and the attempt counter restarts.
    if (!advanceUnlessListChanged()) {
      // The selector already stands at the new list's first server.
      log::info("ws moving to the new server list", {{"url", selector_->current()}});
      attempt = 0;
      continue;
    }

    // A long-lived client should not sit out the longest delay after every blip.
    const bool healthy = registered && std::chrono::steady_clock::now() - started >= options_.healthyAfter;
    // A connection that registered and lasted at least healthyAfter (10 s by default) resets the
    // back-off and reconnects with no delay.
    if (healthy) attempt = 0;
    const std::chrono::nanoseconds delay =
        healthy ? std::chrono::nanoseconds::zero() : std::chrono::nanoseconds(reconnectDelay(attempt));
    log::info("ws reconnecting", {{"attempt", attempt + 1},
                                  {"url", selector_->current()},
                                  {"delay", log::ns(delay)},
                                  {"err", err.text}});
    if (delay > std::chrono::nanoseconds::zero()) {
      std::stop_source waitStop = beginAttempt(false);
      std::stop_callback follow(scope, [&waitStop] { waitStop.request_stop(); });
      // A wait ends early only for a new list; otherwise its end is the scope's.
      if (!options_.sleeper(waitStop.get_token(), delay) && !listChanged_) return;
    }
    if (scope.stop_requested()) return;
    if (listChanged_) {
      attempt = 0;
      continue;
    }
    // Only unhealthy attempts raise the count that reconnectDelay grows with.
    if (!healthy) ++attempt;
  }
}

Error Client::runOnce(std::stop_token scope, bool& registered) {
  auto dialed = dialWebSocket(signalingURL(selector_->current()), options_.readLimit, scope);
  if (!dialed) return wrap("dial", dialed.error());
  WsConnection& conn = **dialed;

  const std::string hello = proto::encodeEnvelope(
      proto::SignalKind::kRegister, proto::toJson(proto::RegisterPayload{deviceId_, deviceToken_}));
  if (auto s = conn.write(hello, scope); !s) {
    conn.closeNow();
    return wrap("handshake write", s.error());
  }
  auto answer = conn.read(scope);
  if (!answer) {
    conn.closeNow();
    return wrap("handshake read", answer.error());
  }
  auto env = proto::decodeEnvelope(*answer);
  const std::string kind = env ? env->kind : std::string();
  // An envelope that does not decode yields an empty kind, which makes the error read "handshake
  // rejected: ".
  if (proto::parseKind(kind) != proto::SignalKind::kRegistered) {
    conn.closeNow();
    return Error{"handshake rejected: " + kind};
  }

  registered = true;
  // connected_ is set before the callback runs, so a status callback can already call send.
  setConnected(true);
  if (onStatusChange_) onStatusChange_(true);
  // serve returns only after its writer and keepalive threads have been joined.
  Error err = serve(conn, scope);
  setConnected(false);
  if (onStatusChange_) onStatusChange_(false);
  conn.closeNow();
  return err;
}

Error Client::serve(WsConnection& conn, std::stop_token scope) {
  std::stop_source connScope;
  std::stop_callback follow(scope, [&connScope] { connScope.request_stop(); });
  const std::stop_token connToken = connScope.get_token();
  // A failed write or ping is what ended the connection; the read it interrupts only reports the
  // abort. Cancellations are not causes.
  std::mutex taskErrMu;
  std::optional<Error> taskErr;
  auto failTask = [&](const Error& e) {
    // Cancellations are never recorded as a cause, and only the first real task error is kept.
    if (e.text != kCanceled) {
      std::lock_guard lock(taskErrMu);
      if (!taskErr) taskErr = e;
    }
    // Any task ending stops the whole connection, which also interrupts the blocking read.
    connScope.request_stop();
  };

  std::jthread writer([&] {
    // pop returns empty once connToken stops, which ends the writer.
    while (auto msg = queue_->pop(connToken)) {
      // The message being written when a write fails is lost; the rest stay queued.
      if (auto s = conn.write(*msg, connToken); !s) {
        failTask(s.error());
        return;
      }
    }
  });
  std::jthread keepalive([&] {
    // sleepFor returns false on stop, which ends the keepalive loop without pinging.
    while (sleepFor(connToken, options_.keepalivePeriod)) {
      if (auto s = conn.ping(connToken); !s) {
        failTask(s.error());
        return;
      }
    }
  });
  // However this function is left, the tasks end before the connection does.
  CancelOnExit cancelTasks{connScope};

  Error readErr;
  while (true) {
    auto msg = conn.read(connToken);
    if (!msg) {
      readErr = msg.error();
      break;
    }
    dispatch(*msg);
  }
  // The threads are stopped and joined before return, and a failed write or ping is reported ahead
  // of the read error it caused.
  connScope.request_stop();
  writer.join();
  keepalive.join();
  return taskErr ? *taskErr : readErr;
}

void Client::dispatch(const std::string& text) {
  auto env = proto::decodeEnvelope(text);
  if (!env) {
    log::warn("ws invalid envelope", {{"err", env.errorText()}});
    return;
  }
  const auto kind = proto::parseKind(env->kind);
  // A kind that does not parse, or that has no handler or an empty handler, is only logged at
  // debug level.
  auto it = kind ? handlers_.find(*kind) : handlers_.end();
  if (it == handlers_.end() || !it->second) {
    log::debug("ws unhandled kind", {{"kind", env->kind}});
    return;
  }
  // Handlers run on the thread that called run, one at a time and in arrival order.
  it->second(*env);
}

void Client::setConnected(bool connected) {
  std::unique_lock lock(mu_);
  connected_ = connected;
}

}  // namespace velmor::signaling
