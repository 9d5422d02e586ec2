// What the network sessions share: the routes, the device checks, the live connections and the pool
// that runs blocking store calls away from the network threads.
#pragma once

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
  SignalingRouter& router;
  boost::asio::thread_pool& blocking;
  boost::asio::ssl::context* tls;  // null for plain HTTP/WebSocket
};

}  // namespace velmor::server
