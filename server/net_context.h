// What the network sessions share: the routes, the device checks, the live connections and the pools
// that run blocking store calls and answer streams away from the network threads.
#pragma once

#include <atomic>

#include "server/config.h"
#include "server/device_auth.h"
#include "server/http_routes.h"
#include "server/registry.h"
#include "server/signaling_router.h"

namespace boost::asio {
class thread_pool;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace velmor::server {

struct NetContext {
  const Config& cfg;
  HttpRoutes& routes;
  DeviceAuth& auth;
  Registry& registry;
  Relay& relay;
  SignalingRouter& router;
  boost::asio::thread_pool& blocking;
  // Where relaying runs when the relay waits on other machines (several instances share Redis); null
  // alone, where it runs on the network thread.
  boost::asio::thread_pool* relayPool;
  boost::asio::ssl::context* tls;  // null for plain HTTP/WebSocket
  // Producers of streamed answers, which may block for minutes, so never on `blocking`.
  boost::asio::thread_pool& streams;
  // Set at shutdown; producers see their sinks closed and stop.
  const std::atomic<bool>& stopping;
};

}  // namespace velmor::server
