// Where signalling goes and how the servers answer: the current server and its connection, the
// probe of every server in the list, the relay scan, and the stored server list.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/internal/config/config.h"
#include "app/internal/signaling/client.h"
#include "app/platform/mdns_browser.h"
#include "common/result.h"

namespace velmor {

class ServerStatus {
 public:
  ServerStatus(std::shared_ptr<config::Config> config, std::shared_ptr<platform::MdnsBrowser> browser,
               bridge::EventBus& events, std::function<std::stop_token()> scope);

  // Start-up hands over the signalling client once it exists.
  void attach(std::shared_ptr<signaling::Client> client) { client_.set(std::move(client)); }
  // The client's registered state, as reported to the UI in "ws:status".
  void setConnected(bool connected);

  nlohmann::json currentServer();
  nlohmann::json probeAllServers();
  Result<nlohmann::json> scanProxies();
  Result<nlohmann::json> connectionConfig();
  // Saves the record and moves signalling to its server list at once.
  Status saveConnectionConfig(const config::ConnectionConfig& c);

 private:
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<platform::MdnsBrowser> browser_;
  bridge::EventBus& events_;
  std::function<std::stop_token()> scope_;
  Late<signaling::Client> client_;
  std::atomic<bool> connected_{false};
};

void registerServerOperations(bridge::Catalogue& catalogue, ServerStatus& servers);

}  // namespace velmor
