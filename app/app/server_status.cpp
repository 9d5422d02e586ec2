/*
 * Keeps the signalling view for the UI. It reads the config and the late-set signalling client on
 * each call, probes and scans under the scope's stop token, and emits bus events when the
 * connection state or the stored server list changes. The operations registered at the end hold
 * one ServerStatus by reference and call straight into it.
 */
#include "app/app/server_status.h"

#include "app/internal/discovery/scan.h"
#include "app/internal/signaling/probe.h"

namespace velmor {
namespace {
constexpr const char* kConfigNotLoaded = "config not loaded";
}

ServerStatus::ServerStatus(std::shared_ptr<config::Config> config,
                           std::shared_ptr<platform::MdnsBrowser> browser, bridge::EventBus& events,
                           std::function<std::stop_token()> scope)
    : config_(std::move(config)), browser_(std::move(browser)), events_(events), scope_(std::move(scope)) {}

void ServerStatus::setConnected(bool connected) {
  // The flag is stored before the event goes out, so a listener that then asks for the current
  // server sees the new state.
  connected_ = connected;
  events_.emit("ws:status", {{"connected", connected}});
}

nlohmann::json ServerStatus::currentServer() {
  auto client = client_.get();
  // Without a client the current URL is passed as empty.
  return signaling::toJson(
      signaling::getCurrentServer(scope_(), client ? client->currentURL() : "", connected_));
}

nlohmann::json ServerStatus::probeAllServers() {
  std::vector<std::string> urls;
  if (config_) urls = config_->loadConnectionConfig().first.serverUrls;
  // The defaults also apply when no config is loaded or the stored list is empty.
  if (urls.empty()) urls = config::defaultServerList();
  auto client = client_.get();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r :
       signaling::probeAllServers(scope_(), urls, client ? client->currentURL() : "", connected_)) {
    out.push_back(nlohmann::json(signaling::toJson(r)));
  }
  return out;
}

Result<nlohmann::json> ServerStatus::scanProxies() {
  nlohmann::json out = nlohmann::json::array();
  // Without an mDNS browser the scan returns an empty list, not an error.
  if (!browser_) return out;
  auto found = discovery::scanProxies(*browser_, scope_());
  if (!found) return found.error();
  for (const auto& e : *found) out.push_back(nlohmann::json(discovery::toJson(e)));
  return out;
}

Result<nlohmann::json> ServerStatus::connectionConfig() {
  if (!config_) return Error{kConfigNotLoaded};
  auto [record, err] = config_->loadConnectionConfig();
  if (err) return *err;
  return nlohmann::json(config::toJson(record));
}

Status ServerStatus::saveConnectionConfig(const config::ConnectionConfig& c) {
  if (!config_) return Error{kConfigNotLoaded};
  if (auto st = config_->saveConnectionConfig(c); !st) return wrap("save connection config", st.error());
  // Signalling only moves when the saved list has entries; an empty list keeps the client's
  // current servers.
  if (auto client = client_.get(); client && !c.serverUrls.empty()) client->setServerURLs(c.serverUrls);
  // The event follows a successful save only.
  events_.emit("connection:config_saved", config::toJson(c));
  return {};
}

void registerServerOperations(bridge::Catalogue& c, ServerStatus& servers) {
  using bridge::Args;
  using nlohmann::json;
  c.add("GetCurrentServer", [&servers](const Args&) -> Result<json> { return servers.currentServer(); });
  c.add("ProbeAllServers", [&servers](const Args&) -> Result<json> { return servers.probeAllServers(); });
  c.add("ScanProxies", [&servers](const Args&) -> Result<json> { return servers.scanProxies(); });
  c.add("GetConnectionConfig",
        [&servers](const Args&) -> Result<json> { return servers.connectionConfig(); });
  c.add("SaveConnectionConfig", [&servers](const Args& a) -> Result<json> {
    config::ConnectionConfig record;
    std::string err;
    // A record that does not parse fails with the parser's message after the prefix.
    if (!config::fromJson(a.object(0), record, &err)) return Error{"invalid connection config: " + err};
    return bridge::toResult(servers.saveConnectionConfig(record));
  });
}

}  // namespace velmor
