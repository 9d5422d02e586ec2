#include "app/internal/signaling/probe.h"

#include <thread>

#include "app/internal/rest/http_client.h"
#include "app/internal/signaling/deadline_scope.h"

namespace velmor::signaling {

std::string hostFromURL(std::string_view url) {
  if (url.starts_with("https://")) url.remove_prefix(8);
  if (url.starts_with("http://")) url.remove_prefix(7);
  return std::string(url.substr(0, url.find('/')));
}

ProbeResult probeServer(std::stop_token st, const std::string& url) {
  ProbeResult r{hostFromURL(url), url, -1, false};
  if (url.empty()) return r;
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  rest::Request req;
  req.method = "HEAD";
  req.url = base + "/healthz";
  req.timeout = kProbeTimeout;
  const auto start = std::chrono::steady_clock::now();
  auto resp = rest::perform(req, st);
  if (!resp) return r;
  r.latencyMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  r.reachable = true;
  return r;
}

nlohmann::ordered_json toJson(const ServerStatusDTO& s) {
  return nlohmann::ordered_json{{"name", s.name},           {"endpoint", s.endpoint},
                                {"latencyMs", s.latencyMs}, {"isAvailable", s.isAvailable},
                                {"isCurrent", s.isCurrent}, {"isConnected", s.isConnected}};
}

ServerStatusDTO getCurrentServer(std::stop_token st, const std::string& currentUrl, bool wsConnected) {
  if (currentUrl.empty()) return ServerStatusDTO{"—", "", -1, false, false, false};
  DeadlineScope limit(st, kCurrentServerLimit);
  const ProbeResult p = probeServer(limit.token(), currentUrl);
  return ServerStatusDTO{p.name, p.endpoint, p.latencyMs, p.reachable, true, wsConnected};
}

std::vector<ServerStatusDTO> probeAllServers(std::stop_token st, const std::vector<std::string>& urls,
                                             const std::string& currentUrl, bool wsConnected) {
  std::vector<ServerStatusDTO> out(urls.size());
  DeadlineScope limit(st, kProbeAllLimit);
  {
    std::vector<std::jthread> probes;
    probes.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Each task writes only its own slot.
      probes.emplace_back([&, i] {
        const ProbeResult p = probeServer(limit.token(), urls[i]);
        const bool current = urls[i] == currentUrl;
        out[i] =
            ServerStatusDTO{p.name, p.endpoint, p.latencyMs, p.reachable, current, wsConnected && current};
      });
    }
  }
  return out;
}

}  // namespace velmor::signaling
