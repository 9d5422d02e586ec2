// The live, registered signalling connections of this server instance, by device ID.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/connection.h"

namespace velmor::server {

class Registry {
 public:
  // Makes `conn` the device's connection and returns the one it replaces, if any; the caller closes it.
  std::shared_ptr<Connection> add(const std::string& deviceId, const std::shared_ptr<Connection>& conn);
  // Forgets the device's connection, but only while it is still `conn` (a newer one may have replaced it).
  void remove(const std::string& deviceId, const Connection* conn);
  std::shared_ptr<Connection> find(std::string_view deviceId) const;
  bool online(std::string_view deviceId) const { return find(deviceId) != nullptr; }
  size_t size() const;
  // Every live connection; used to close them all at shutdown without holding the lock.
  std::vector<std::shared_ptr<Connection>> snapshot() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<Connection>, Hash, std::equal_to<>> byId_;
};

}  // namespace velmor::server
