/*
 * Each spawned jthread sits in a list guarded by mu_ and sets its shared done flag after fn
 * returns. reapLocked joins and erases flagged threads; stop takes the list out under the lock and
 * joins outside it.
 */
#include "common/task_group.h"

#include <atomic>

namespace velmor {

void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::spawn(std::function<void(std::stop_token)> fn, size_t limit) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  reapLocked();
  // The count is taken after reaping. With limit 2, one finished thread and one running, one entry
  // remains and the spawn goes ahead.
  if (limit > 0 && tasks_.size() >= limit) return false;
  Task& task = tasks_.emplace_back();
  // The lambda holds its own copy of the flag, independent of the list node. A list keeps `task`
  // valid while others are added.
  task.thread = std::jthread([fn = std::move(fn), token = stop_.get_token(), done = task.done] {
    fn(token);
    done->store(true);
  });
  return true;
}

void TaskGroup::cancel() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  stop_.request_stop();
}

void TaskGroup::stop() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_.request_stop();
    // Joining without mu_ held lets threads that are still running call spawn or cancel without
    // deadlock.
    tasks.swap(tasks_);
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : tasks) {
    if (t.thread.get_id() == self) {
      t.thread.detach();  // our own thread: it ends when the caller returns
    } else if (t.thread.joinable()) {
      t.thread.join();
    }
  }
}

}  // namespace velmor
