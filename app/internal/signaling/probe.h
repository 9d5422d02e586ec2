// Reachability of the signalling servers as the settings screen shows it: one HEAD request to each
// server's health path, timed.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::signaling {

inline constexpr std::chrono::seconds kProbeTimeout{3};
inline constexpr std::chrono::seconds kCurrentServerLimit{3};
inline constexpr std::chrono::seconds kProbeAllLimit{5};

// Removes a leading "https://", then a leading "http://", then cuts at the first "/". Other
// schemes stay: "wss://x" gives "wss:".
std::string hostFromURL(std::string_view url);

struct ProbeResult {
  std::string name;
  std::string endpoint;
  long long latencyMs = -1;  // whole milliseconds, rounded down; -1 when unreachable or not probed
  bool reachable = false;
};

// HEAD <url without trailing "/">/healthz, no authorization, 3 s limit. Any answer counts as
// reachable, whatever its status. An empty URL is returned unprobed.
ProbeResult probeServer(std::stop_token st, const std::string& url);

struct ServerStatusDTO {
  std::string name;
  std::string endpoint;
  long long latencyMs = -1;
  bool isAvailable = false;
  bool isCurrent = false;
  bool isConnected = false;
};

nlohmann::ordered_json toJson(const ServerStatusDTO& s);

// Probes the signalling client's current entry within 3 s. With no current entry: name "—",
// endpoint "", latency -1 and every flag false.
ServerStatusDTO getCurrentServer(std::stop_token st, const std::string& currentUrl, bool wsConnected);

// Probes every URL at the same time within 5 s overall; results in list order. `isCurrent` is an
// exact match with `currentUrl`; `isConnected` is `wsConnected` and `isCurrent` together.
std::vector<ServerStatusDTO> probeAllServers(std::stop_token st, const std::vector<std::string>& urls,
                                             const std::string& currentUrl, bool wsConnected);

}  // namespace velmor::signaling
