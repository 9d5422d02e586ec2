// The worker threads that run bridge calls. Calls may block on the network, so several run at once;
// the number waiting is bounded, so a page that floods the bridge gets "busy" answers at once instead
// of growing memory without limit or stalling the transport thread that reads its messages.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge/catalogue.h"

namespace velmor::bridge {

// The rejection text of a call refused because the pool is full, after "<operation>: ".
inline constexpr std::string_view kBridgeBusy = "bridge busy: too many calls in progress";

class CallPool {
 public:
  struct Limits {
    size_t workers = 6;
    size_t queued = 128;  // accepted calls waiting for a free worker
  };

  explicit CallPool(Limits limits);
  CallPool() : CallPool(Limits{}) {}
  // Drops the calls still waiting and waits for the running ones, so nothing a call refers to is
  // used after the pool is gone. Must not run on one of the pool's own workers.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Takes `task` unless `workers + queued` accepted tasks are unfinished; never blocks. Tasks
  // submitted in order run one at a time, in the order submitted, on whichever worker is free.
  bool trySubmit(std::function<void()> task, CallOrder order = CallOrder::kAny);

 private:
  void work(const std::stop_token& stop);

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> inOrder_;
  bool inOrderRunning_ = false;  // a worker runs the head of inOrder_
  size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> workers_;  // last: started after, and joined before, everything above
};

}  // namespace velmor::bridge
