// The signalling side of the application: the server list, the client and its handlers, and the
// server status operations.
#include <cstdlib>
#include <future>
#include <sstream>

#include "app/app/app.h"
#include "app/internal/discovery/scan.h"
#include "app/internal/server/probe.h"
#include "common/log.h"

namespace velmor {

// STUN URLs come from VELMOR_STUN_URLS as a comma list, or otherwise two public Google STUN
// servers. Empty items are skipped, so "a,,b" gives two URLs. Loopback ICE is enabled only for
// exactly "1", and backend video stays on unless the mode is exactly "canvas".
NetworkSettings NetworkSettings::fromEnvironment() {
  NetworkSettings n;
  const char* stun = std::getenv("VELMOR_STUN_URLS");
  std::stringstream ss(stun ? stun : "stun:stun.l.google.com:19302,stun:stun1.l.google.com:19302");
  for (std::string item; std::getline(ss, item, ',');) {
    if (!item.empty()) n.stunUrls.push_back(item);
  }
  const char* loop = std::getenv("VELMOR_ICE_LOOPBACK");
  n.iceLoopback = loop && std::string(loop) == "1";
  const char* video = std::getenv("VELMOR_VIDEO_MODE");
  n.backendVideo = !(video && std::string(video) == "canvas");
  return n;
}

std::shared_ptr<server::Client> App::wsClient() {
  std::lock_guard lock(componentsMu_);
  return wsClient_;
}

void App::startSignaling(const std::shared_ptr<config::Config>& config, const identity::Identity& id) {
  // The load error is ignored. An empty server list falls back to the single configured server
  // URL.
  auto [conn, err] = config->loadConnectionConfig();
  std::vector<std::string> urls = conn.serverUrls;
  if (urls.empty()) urls = {config->serverURL()};
  auto selector = std::make_shared<server::URLSelector>(urls);
  auto client = std::make_shared<server::Client>(selector, id.deviceId, id.deviceToken);

  // The flag is set under the lock and the event is emitted after the lock is released, so
  // listeners never run while wsConnectedMu_ is held.
  client->onStatus([this](bool connected) {
    {
      std::unique_lock lock(wsConnectedMu_);
      wsConnected_ = connected;
    }
    emit("ws:status", {{"connected", connected}});
  });
  client->onMessage("connect-request", [this](const proto::Envelope& e) { onConnectRequest(e); });
  client->onMessage("connect-response", [this](const proto::Envelope& e) { onConnectResponse(e); });
  // The three WebRTC kinds share one handler. Each closure keeps its own kind as a string and
  // passes it to onWebRTCSignal.
  for (const char* kind : {"webrtc-offer", "webrtc-answer", "webrtc-ice"}) {
    client->onMessage(
        kind, [this, kind = std::string(kind)](const proto::Envelope& e) { onWebRTCSignal(kind, e); });
  }
  client->onMessage("error", [this](const proto::Envelope& e) {
    auto p = proto::decodeError(e.payload);
    // A payload that does not decode as an error produces no event.
    if (!p) return;
    emit("ws:error", {{"code", p->code}, {"message", p->message}});
  });
  client->onMessage("disconnect", [this](const proto::Envelope& e) { onDisconnect(e); });

  {
    // Selector and client are published together, after every handler has been registered. A
    // client handed out by wsClient() therefore already has its handlers.
    std::lock_guard lock(componentsMu_);
    selector_ = selector;
    wsClient_ = client;
  }
  // The task holds the client by shared pointer, so the client lives as long as run() does, bound
  // to the app's scope.
  tasks_.emplace_back([client, scope = scope()](std::stop_token) { client->run(scope); });
}

nlohmann::json App::getCurrentServer() {
  auto client = wsClient();
  bool connected;
  {
    std::shared_lock lock(wsConnectedMu_);
    connected = wsConnected_;
  }
  // With no client, an empty current URL is passed.
  return server::toJson(server::getCurrentServer(scope(), client ? client->currentURL() : "", connected));
}

nlohmann::json App::probeAllServers() {
  std::vector<std::string> urls;
  // A load error or an empty list falls back to the built-in default list, not the single server
  // URL that startSignaling uses.
  if (auto config = cfg()) urls = config->loadConnectionConfig().first.serverUrls;
  if (urls.empty()) urls = config::defaultServerList();
  auto client = wsClient();
  bool connected;
  {
    std::shared_lock lock(wsConnectedMu_);
    connected = wsConnected_;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r :
       server::probeAllServers(scope(), urls, client ? client->currentURL() : "", connected)) {
    out.push_back(nlohmann::json(server::toJson(r)));
  }
  return out;
}

Result<nlohmann::json> App::scanProxies() {
  auto found = discovery::scanProxies(scope());
  if (!found) return found.error();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : *found) out.push_back(nlohmann::json(discovery::toJson(e)));
  return out;
}

Status App::saveConnectionConfig(const config::ConnectionConfig& c) {
  auto config = cfg();
  if (!config) return Error{"config not loaded"};
  if (auto st = config->saveConnectionConfig(c); !st) return wrap("save connection config", st.error());
  // The running client gets the new URLs only when the list is non-empty; an empty list is saved
  // but leaves the client on its current servers.
  if (auto client = wsClient(); client && !c.serverUrls.empty()) client->setServerURLs(c.serverUrls);
  emit("connection:config_saved", config::toJson(c));
  return {};
}

}  // namespace velmor
