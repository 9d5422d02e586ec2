// Delivery of signalling messages to a device wherever it is connected. This instance's LocalRelay
// reaches only its own connections; ClusterRelay (server/cluster) reaches devices on other instances.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/registry.h"

namespace velmor::server {

class Relay {
 public:
  virtual ~Relay() = default;
  // Queues the text on the device's connection; false when the device is not connected.
  virtual bool deliver(std::string_view deviceId, std::shared_ptr<const std::string> text) = 0;
  virtual bool online(std::string_view deviceId) = 0;
  // The device has registered here, after joining the registry. Alone, the registry says it all.
  virtual void claim(const std::string& /*deviceId*/) {}
  // The device's last connection here has ended.
  virtual void release(const std::string& /*deviceId*/) {}
};

class LocalRelay final : public Relay {
 public:
  explicit LocalRelay(Registry& registry) : registry_(registry) {}

  bool deliver(std::string_view deviceId, std::shared_ptr<const std::string> text) override {
    auto conn = registry_.find(deviceId);
    if (conn == nullptr) return false;
    conn->send(std::move(text));
    return true;
  }
  bool online(std::string_view deviceId) override { return registry_.online(deviceId); }

 private:
  Registry& registry_;
};

}  // namespace velmor::server
