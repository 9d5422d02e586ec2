// One thread that runs tasks one at a time in the order they were posted. Work arriving on
// GStreamer's threads is handed to these so that our callbacks never run on (or block) a streaming
// thread, and so that each channel's messages keep their order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmor {

class SerialExecutor {
 public:
  explicit SerialExecutor(std::string name);
  ~SerialExecutor();  // stop()
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a task; ignored once stopped. Never blocks.
  void post(std::function<void()> task);
  // Queues a task to run once `delay` has passed (after tasks that are due earlier).
  void postAfter(std::chrono::steady_clock::duration delay, std::function<void()> task);
  // Drops queued tasks and lets the running one finish. Waits for the thread unless called from a
  // task of this executor, in which case the thread ends by itself once that task returns.
  void stop();
  bool onExecutorThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velmor
