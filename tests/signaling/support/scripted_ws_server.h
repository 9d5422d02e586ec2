// Loopback test peers for the signalling client: a WebSocket server that runs a script per
// connection, a listener that never accepts, and a tiny HTTP responder for the health probe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::testing {

// One accepted WebSocket connection, driven synchronously by a script on its own thread.
class ScriptedConn {
 public:
  virtual ~ScriptedConn() = default;
  // One whole message; nullopt once the connection fails or closes.
  virtual std::optional<std::string> read() = 0;
  virtual bool write(std::string_view text) = 0;
  // Ends the TCP connection at once (no closing handshake); wakes a blocked read or write.
  virtual void kill() = 0;
  // The request target of the upgrade, for example "/ws/signaling".
  virtual std::string target() const = 0;
  virtual int pingsSeen() const = 0;
  // The close status the peer sent, once a read has failed on its close frame; 0 otherwise.
  virtual int closeCode() const = 0;
};

class ScriptedWsServer {
 public:
  using Script = std::function<void(ScriptedConn&)>;
  struct Options {
    int receiveBufferBytes = 0;  // 0: the system default
  };

  explicit ScriptedWsServer(Script script) : ScriptedWsServer(std::move(script), Options{}) {}
  ScriptedWsServer(Script script, Options options);
  ~ScriptedWsServer();

  std::uint16_t port() const;
  // Base URL as a server list entry holds it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  int connections() const { return connections_.load(); }
  // Kills every open connection; the listener stays.
  void killAll();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<int> connections_{0};
};

// Reads "register" and answers "registered". Returns the register payload, or nullopt when the
// first message was something else or the connection ended.
std::optional<nlohmann::json> acceptRegistration(ScriptedConn& conn);

// Keeps a connection open until it ends, reading (and so answering pings) all along. Returns the
// messages read.
std::vector<std::string> readUntilClosed(ScriptedConn& conn);

// A listening TCP socket that never accepts: connects succeed in the kernel, then nothing answers.
class Blackhole {
 public:
  Blackhole();
  ~Blackhole();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Answers every HTTP request with `status` and an empty body; records the requests.
class HttpResponder {
 public:
  explicit HttpResponder(int status);
  ~HttpResponder();
  std::uint16_t port() const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // "METHOD target" of each request, in order.
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens.
std::uint16_t closedPort();

}  // namespace velmor::testing
