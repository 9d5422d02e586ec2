#include "app/bridge/call_pool.h"

#include <exception>

#include "common/log.h"
#include "common/thread_name.h"

namespace velmor::bridge {

CallPool::CallPool(Limits limits) : capacity_(limits.workers + limits.queued) {
  workers_.reserve(limits.workers);
  for (size_t i = 0; i < limits.workers; ++i) {
    workers_.emplace_back([this](const std::stop_token& stop) {
      setCurrentThreadName("bridge-call");
      work(stop);
    });
  }
}

CallPool::~CallPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    dropped.swap(queue_);
    for (auto& t : inOrder_) dropped.push_back(std::move(t));
    inOrder_.clear();
  }
  // Outside the lock: a dropped task's captures may do work of their own when destroyed.
  dropped.clear();
  for (auto& w : workers_) w.request_stop();
  for (auto& w : workers_) w.join();
}

bool CallPool::trySubmit(std::function<void()> task, CallOrder order) {
  {
    std::lock_guard lock(mu_);
    if (closing_ || queue_.size() + inOrder_.size() + running_ >= capacity_) return false;
    (order == CallOrder::kInOrder ? inOrder_ : queue_).push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void CallPool::work(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  auto ready = [this] { return !queue_.empty() || (!inOrder_.empty() && !inOrderRunning_); };
  while (wake_.wait(lock, stop, ready)) {
    // The in-order lane goes first: it carries input, where waiting shows.
    const bool ordered = !inOrder_.empty() && !inOrderRunning_;
    auto& from = ordered ? inOrder_ : queue_;
    auto task = std::move(from.front());
    from.pop_front();
    if (ordered) inOrderRunning_ = true;
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      // A worker that died with the exception would shrink the pool for good.
      log::error("bridge call task failed", {{"err", e.what()}});
    }
    task = nullptr;  // release captures outside the lock
    lock.lock();
    --running_;
    if (ordered) {
      inOrderRunning_ = false;
      if (!inOrder_.empty()) wake_.notify_one();
    }
  }
}

}  // namespace velmor::bridge
