// A loopback stand-in for an OpenAI-compatible chat-completions service: each request gets a scripted
// answer, written piece by piece with pauses, so a test sees tokens arrive over time, a service that
// fails, one that stalls and one that cuts the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_responder.h"

namespace velmor::test {

struct UpstreamScript {
  int status = 200;
  std::string contentType = "text/event-stream";
  // Written in order, each after its pause.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
  // After the pieces, keep the connection open and silent until the client leaves.
  bool stall = false;
};

// One SSE line of each kind the service sends.
std::string deltaEvent(const std::string& text);
std::string usageEvent(long long totalTokens);
std::string doneEvent();

class FakeUpstream {
 public:
  explicit FakeUpstream(std::function<UpstreamScript(const RecordedRequest&)> script);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  // The base URL, as AI_UPSTREAM_URL takes it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::vector<RecordedRequest> requests();

 private:
  void serve();
  void handle(int fd);

  std::function<UpstreamScript(const RecordedRequest&)> script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace velmor::test
