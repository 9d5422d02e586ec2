// A tiny loopback HTTP/1.1 server for answers the real server never gives (a 200 for a register,
// a body that is not JSON, a request that never gets an answer).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string headers;  // raw header block
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool hang = false;  // never answer (for cancellation tests)
};

class HttpResponder {
 public:
  explicit HttpResponder(std::function<Reply(const RecordedRequest&)> handler);
  ~HttpResponder();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests();

 private:
  void serve();
  void handle(int fd);

  std::function<Reply(const RecordedRequest&)> handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace velmor::test
