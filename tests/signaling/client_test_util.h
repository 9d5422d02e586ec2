// A signalling client running on its own task, with what the tests observe of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/signaling/client.h"
#include "common/cancel.h"

namespace velmor::testing {

// Waits on a predicate over state guarded by the recorder's own lock.
class Recorder {
 public:
  void statusChanged(bool v) {
    {
      std::lock_guard lock(mu_);
      statuses_.push_back(v);
    }
    cv_.notify_all();
  }
  void sleptFor(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
    }
    cv_.notify_all();
  }
  std::vector<bool> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Waits until `count` status changes to `value` have been seen.
  bool waitStatus(bool value, int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      int n = 0;
      for (bool s : statuses_) n += s == value;
      return n >= count;
    });
  }
  bool waitSleeps(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return sleeps_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> statuses_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// Reconnect waits shortened to a few milliseconds so tests move on at once; still bound to the scope.
inline signaling::Client::Options fastReconnect() {
  signaling::Client::Options o;
  o.sleeper = [](std::stop_token st, std::chrono::nanoseconds) {
    return sleepFor(st, std::chrono::milliseconds(5));
  };
  return o;
}

struct ClientHarness {
  explicit ClientHarness(std::vector<std::string> urls, signaling::Client::Options opts = fastReconnect())
      : selector(std::make_shared<signaling::URLSelector>(std::move(urls))),
        client(selector, "123456789", "device-token", std::move(opts)) {
    client.onStatus([this](bool v) { rec.statusChanged(v); });
  }
  ~ClientHarness() { stop(); }

  void start() {
    runner = std::jthread([this](std::stop_token st) {
      runThread = std::this_thread::get_id();
      client.run(st);
    });
  }
  // Returns how long `run` took to return after the scope was cancelled.
  std::chrono::milliseconds stop() {
    if (!runner.joinable()) return {};
    const auto t0 = std::chrono::steady_clock::now();
    runner.request_stop();
    runner.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }

  Recorder rec;
  std::shared_ptr<signaling::URLSelector> selector;
  signaling::Client client;
  std::jthread runner;
  std::thread::id runThread;
};

// Log lines captured from stdout, parsed; lines that are not JSON are skipped.
inline std::vector<nlohmann::json> parseLogLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

inline std::vector<nlohmann::json> logsWithMsg(const std::vector<nlohmann::json>& lines,
                                               const std::string& msg) {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines) {
    if (l.value("msg", "") == msg) out.push_back(l);
  }
  return out;
}

}  // namespace velmor::testing
