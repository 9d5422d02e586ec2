/*
 * Keeps one weak reference to each device ID's current connection, all under one mutex, so the map
 * never keeps a connection alive.
 */
#include "server/registry.h"

namespace velmor::server {

std::shared_ptr<Connection> Registry::add(const std::string& deviceId,
                                          const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu_);
  auto& slot = byId_[deviceId];
  std::shared_ptr<Connection> previous = slot.lock();
  slot = conn;
  return previous;
}

void Registry::remove(const std::string& deviceId, const Connection* conn) {
  std::lock_guard lock(mu_);
  auto it = byId_.find(deviceId);
  if (it == byId_.end()) return;
  auto current = it->second.lock();
  // An expired slot is erased for any caller, but a live one only while it is still `conn`, so an
  // old connection closing late leaves its replacement registered.
  if (current == nullptr || current.get() == conn) byId_.erase(it);
}

std::shared_ptr<Connection> Registry::find(std::string_view deviceId) const {
  std::lock_guard lock(mu_);
  auto it = byId_.find(deviceId);
  return it == byId_.end() ? nullptr : it->second.lock();
}

size_t Registry::size() const {
  std::lock_guard lock(mu_);
  // Expired entries are counted until remove clears them.
  return byId_.size();
}

std::vector<std::shared_ptr<Connection>> Registry::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(byId_.size());
  for (const auto& [id, weak] : byId_) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace velmor::server
