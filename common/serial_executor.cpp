/*
 * Runs posted tasks one at a time on a single worker thread, in the order they were posted.
 * Delayed tasks wait in a map keyed by due time and join the back of the ready queue once that
 * time passes. The worker and the public methods share one State through a shared_ptr, and every
 * field is guarded by its mutex. stop() marks the state stopped, takes both queues out, and then
 * joins the thread or detaches it.
 */
#include "common/serial_executor.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "common/thread_name.h"

namespace velmor {

// The lambda holds its own shared_ptr to this State, so the State outlives the executor when the
// thread is detached.
struct SerialExecutor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> ready;
  // emplace puts equal times after existing ones, so two tasks due at the same instant run in the
  // order they were posted.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed;
  bool stopped = false;
};

SerialExecutor::SerialExecutor(std::string name) : state_(std::make_shared<State>()) {
  auto state = state_;
  thread_ = std::thread([state, name = std::move(name)] {
    setCurrentThreadName(name);
    std::unique_lock lock(state->mu);
    while (!state->stopped) {
      const auto now = std::chrono::steady_clock::now();
      // Due tasks go behind anything already ready. For example, with ready = [A] and a due B, the
      // order becomes A, B.
      while (!state->delayed.empty() && state->delayed.begin()->first <= now) {
        state->ready.push_back(std::move(state->delayed.begin()->second));
        state->delayed.erase(state->delayed.begin());
      }
      if (state->ready.empty()) {
        if (state->delayed.empty()) {
          state->cv.wait(lock);
        } else {
          // Waking at the earliest due time, on a notify, or spuriously all loop back to the due
          // check.
          state->cv.wait_until(lock, state->delayed.begin()->first);
        }
        continue;
      }
      auto task = std::move(state->ready.front());
      state->ready.pop_front();
      // The lock is released while the task runs, so the task can call post() without deadlocking
      // on mu.
      lock.unlock();
      task();
      task = nullptr;  // release captures outside the lock
      lock.lock();
    }
  });
}

SerialExecutor::~SerialExecutor() {
  stop();
}

void SerialExecutor::post(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->ready.push_back(std::move(task));
  state_->cv.notify_one();
}

void SerialExecutor::postAfter(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  state_->cv.notify_one();
}

void SerialExecutor::stop() {
  // The dropped tasks are destroyed after the lock is released, so destructors of their captures
  // may post without deadlocking.
  std::deque<std::function<void()>> dropped;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> droppedLater;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->ready);
    droppedLater.swap(state_->delayed);
    state_->cv.notify_one();
  }
  if (!thread_.joinable()) return;
  // When stop() is called from one of its own tasks, the thread cannot join itself. Once that task
  // returns, the loop sees stopped and exits.
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool SerialExecutor::onExecutorThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

}  // namespace velmor
