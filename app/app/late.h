// A component that start-up creates after the bridge's operations were registered: operations
// hold the slot and find the component once it is there (or answer that it is not ready yet).
#pragma once

#include <memory>
#include <mutex>

namespace velmor {

template <class T>
class Late {
 public:
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace velmor
