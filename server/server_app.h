// The assembled server: store, device checks, live connections, limits, routes and the network loop.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "server/config.h"

namespace velmor::server {

class ServerApp {
 public:
  // Opens and migrates the store, loads the release file and the TLS files; nothing listens yet.
  static Result<std::unique_ptr<ServerApp>> create(Config cfg);
  ~ServerApp();

  // Binds the listening socket; returns the bound address as "host:port" (the port may have been 0).
  Result<std::string> listen();
  // Serves until SIGINT or SIGTERM, then closes every connection and returns.
  void run();

 private:
  struct Impl;
  explicit ServerApp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::server
