#include "app/internal/signaling/send_queue.h"

#include <utility>

namespace velmor::signaling {

bool SendQueue::tryPush(std::string msg) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> SendQueue::pop(std::stop_token st) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, st, [this] { return !items_.empty(); })) return std::nullopt;
  std::string msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

std::size_t SendQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace velmor::signaling
