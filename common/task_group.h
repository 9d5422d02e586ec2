// Threads that belong to one owner: each runs with the group's stop token, and the group joins
// them all when it is stopped or destroyed, so no work of the owner outlives it. Finished threads
// are reaped at the next spawn, so a long-lived group does not collect them.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmor {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `fn` on a thread of its own. Refused (false) once the group is stopping, and when
  // `limit` threads are still running (0: no limit).
  bool spawn(std::function<void(std::stop_token)> fn, size_t limit = 0);
  // Asks every thread to stop without waiting for them; spawn() is refused afterwards.
  void cancel();
  // Asks every thread to stop and joins them. A thread of this group that calls stop() is left to
  // end by itself (it cannot join itself). Idempotent; spawn() is refused afterwards.
  void stop();
  std::stop_token token() const { return stop_.get_token(); }

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reapLocked();

  std::mutex mu_;
  std::stop_source stop_;
  bool stopping_ = false;
  std::list<Task> tasks_;
};

}  // namespace velmor
