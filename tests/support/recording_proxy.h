// A TCP forwarder on loopback that keeps every byte it carries, both ways, so a test can say what
// crossed the wire between a program and its server.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

class RecordingProxy {
 public:
  // Listens on 127.0.0.1 (a free port) and forwards each connection to 127.0.0.1:targetPort.
  explicit RecordingProxy(uint16_t targetPort);
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  uint16_t port() const { return port_; }
  // Everything carried so far, in both directions, one connection after another.
  std::string recorded();

 private:
  void acceptLoop();
  void pump(int client);

  uint16_t targetPort_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::string recorded_;
  std::vector<std::thread> threads_;
  std::vector<int> sockets_;
  std::thread acceptor_;
};

}  // namespace velmor::test
