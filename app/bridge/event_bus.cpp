/*
 * Keeps listeners under increasing handles and delivers each emitted event to a snapshot of them.
 * Listeners are held through shared pointers, so emit can copy them under the lock and call them
 * after releasing it. A listener may therefore subscribe or unsubscribe during delivery, and one
 * removed meanwhile can still receive the event in progress.
 */
#include "app/bridge/event_bus.h"

#include <algorithm>

#include "common/log.h"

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
  // A name that fails the check is still delivered below.
  if (check_ && !check_(name)) noteUnlisted(name);
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    targets.reserve(listeners_.size());
    for (const auto& [_, l] : listeners_) targets.push_back(l);
  }
  for (const auto& l : targets) (*l)(name, payload);
}

void EventBus::noteUnlisted(const std::string& name) const {
  {
    std::lock_guard lock(mu_);
    // A linear search over a short list; each unlisted name is logged only the first time it is
    // seen.
    if (std::find(unlisted_.begin(), unlisted_.end(), name) != unlisted_.end()) return;
    unlisted_.push_back(name);
  }
  log::error("event not in the bridge contract", {{"event", name}});
}

std::vector<std::string> EventBus::unlistedNames() const {
  std::lock_guard lock(mu_);
  return unlisted_;
}

}  // namespace velmor::bridge
