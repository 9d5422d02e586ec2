// The signalling client: keeps one WebSocket connection to a signalling server for the life of the
// application, registers the device on every new connection, hands each incoming envelope to the
// handler of its kind, and sends outgoing envelopes through a bounded queue. A lost connection moves
// on to the next server of the list after a growing delay.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/signaling/selector.h"
#include "common/result.h"
#include "proto/envelope.h"

namespace velmor::signaling {

class SendQueue;
class WsConnection;

inline constexpr const char* kNotConnected = "not connected to server";
inline constexpr const char* kSendBufferFull = "send buffer full";

class Client {
 public:
  using MessageHandler = std::function<void(const proto::Envelope&)>;
  using StatusCallback = std::function<void(bool connected)>;
  // Waits `d` unless `st` ends first; returns false when it ended. Replaceable so tests can observe
  // the reconnect delays without waiting for them.
  using Sleeper = std::function<bool(std::stop_token st, std::chrono::nanoseconds d)>;

  struct Options {
    std::size_t queueCapacity = 256;
    std::chrono::nanoseconds keepalivePeriod = std::chrono::seconds(30);
    std::size_t readLimit = proto::kMaxMessageBytes;
    Sleeper sleeper;  // empty: a real wait bound to the scope
    // A registered connection that lasted this long was healthy: the back-off starts again and the
    // next server is tried at once. A shorter one counts as a failed attempt, so a server that
    // drops every client right after registering is not hammered in a tight loop.
    std::chrono::nanoseconds healthyAfter = std::chrono::seconds(10);
  };

  Client(std::shared_ptr<URLSelector> selector, std::string deviceId, std::string deviceToken);
  Client(std::shared_ptr<URLSelector> selector, std::string deviceId, std::string deviceToken,
         Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Handlers and the status callback are set before `run` starts and only read afterwards.
  // Setting a kind again replaces its handler. Handlers run one at a time on the task that called
  // `run`, in arrival order; a handler may call `send`.
  void onMessage(proto::SignalKind kind, MessageHandler handler);
  // Told true when a connection has registered and false when that connection ends: once each
  // per registered connection, on the task that called `run`.
  void onStatus(StatusCallback callback);

  // Replaces the server list. Unless the connection in use (or being dialled) already goes to the
  // new list's first server, it is ended at once and the first server is dialled without delay, so
  // the device is reachable where the user now expects it. A reconnect wait ends the same way.
  void setServerURLs(std::vector<std::string> urls);
  std::string currentURL() const { return selector_->current(); }

  // Queues one envelope for the writer without ever waiting. Errors: "not connected to server"
  // when no connection is registered, "send buffer full" when the queue is at capacity (the
  // message is dropped). Success means queued, not written: messages still queued when a
  // connection ends are written first on the next registered connection.
  Status send(proto::SignalKind kind, const nlohmann::ordered_json& payload);

  // The connection loop. Returns only when `scope` is cancelled, promptly also in the middle of a
  // dial, a TLS or WebSocket handshake or a reconnect wait.
  void run(std::stop_token scope);

 private:
  // One connection attempt; always ends with an error. `registered` tells whether the
  // connection got as far as "registered".
  Error runOnce(std::stop_token scope, bool& registered);
  Error serve(WsConnection& conn, std::stop_token scope);
  void dispatch(const std::string& text);
  void setConnected(bool connected);
  // A stop source for the next dial (`dial`) or reconnect wait, which a new server list cancels.
  std::stop_source beginAttempt(bool dial);
  // After an attempt: moves to the next server, or, when a new list came in, stays at its first
  // (false).
  bool advanceUnlessListChanged();

  std::shared_ptr<URLSelector> selector_;
  const std::string deviceId_;
  const std::string deviceToken_;
  Options options_;

  mutable std::shared_mutex mu_;  // guards connected_
  bool connected_ = false;

  std::mutex attemptMu_;                  // guards the three below and the selector's changes
  std::stop_source attemptStop_;          // of the dial or wait under way
  std::string attemptURL_;                // the server it dials; "" during a wait
  std::atomic<bool> listChanged_{false};  // since the current dial began

  std::map<proto::SignalKind, MessageHandler> handlers_;
  StatusCallback onStatusChange_;
  std::unique_ptr<SendQueue> queue_;
};

}  // namespace velmor::signaling
