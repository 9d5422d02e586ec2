// Named events from the backend to every connected UI. Events emitted while nobody listens are lost.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::bridge {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& name, const nlohmann::json& payload)>;
  // Tells whether the UI knows an event name (isContractEvent in contract.h).
  using NameCheck = bool (*)(std::string_view name);

  EventBus() = default;
  // Every emitted name goes through `check`. A name that fails is still delivered (a listener may
  // know it), logged as an error the first time, and kept for unlistedNames().
  explicit EventBus(NameCheck check) : check_(check) {}

  // Returns a handle for `unsubscribe`.
  int subscribe(Listener listener);
  void unsubscribe(int handle);
  // May be called from any thread; listeners are called outside the bus's lock.
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) const;

  // The emitted names that failed the check, in order.
  std::vector<std::string> unlistedNames() const;

 private:
  void noteUnlisted(const std::string& name) const;

  const NameCheck check_ = nullptr;
  mutable std::mutex mu_;
  std::map<int, std::shared_ptr<Listener>> listeners_;
  int next_ = 1;
  mutable std::vector<std::string> unlisted_;  // few: every entry is a bug to fix
};

}  // namespace velmor::bridge
