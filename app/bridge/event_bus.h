// Named events from the backend to every connected UI. Events emitted while nobody listens are lost.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::bridge {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& name, const nlohmann::json& payload)>;

  // Returns a handle for `unsubscribe`.
  int subscribe(Listener listener);
  void unsubscribe(int handle);
  // May be called from any thread; listeners are called outside the bus's lock.
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) const;

 private:
  mutable std::mutex mu_;
  std::map<int, std::shared_ptr<Listener>> listeners_;
  int next_ = 1;
};

}  // namespace velmor::bridge
