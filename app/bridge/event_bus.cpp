#include "app/bridge/event_bus.h"

#include <vector>

namespace velmor::bridge {

int EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mu_);
  const int handle = next_++;
  listeners_[handle] = std::make_shared<Listener>(std::move(listener));
  return handle;
}

void EventBus::unsubscribe(int handle) {
  std::lock_guard lock(mu_);
  listeners_.erase(handle);
}

void EventBus::emit(const std::string& name, const nlohmann::json& payload) const {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    targets.reserve(listeners_.size());
    for (const auto& [_, l] : listeners_) targets.push_back(l);
  }
  for (const auto& l : targets) (*l)(name, payload);
}

}  // namespace velmor::bridge
