// Discovery of relay proxies on the local network by mDNS/DNS-SD, through the Avahi daemon.
#pragma once

#include <chrono>
#include <stop_token>
#include <vector>

#include "app/internal/discovery/proxy_entry.h"
#include "common/result.h"

namespace velmor::discovery {

inline constexpr const char* kServiceType = "_zpq-proxy._tcp";
inline constexpr const char* kDomain = "local.";
inline constexpr std::chrono::seconds kBrowseDuration{5};
inline constexpr std::chrono::seconds kScanLimit{6};

// Browses for `duration` (bounded by `st`) and returns the services resolved in that time, in
// arrival order, each service once. With no reachable Avahi daemon the answer is an empty list
// and no error, at once; other failures to create the client or start the browse are errors.
Result<std::vector<ProxyEntry>> browseProxies(std::stop_token st, std::chrono::milliseconds duration);

// Browses for 5 s within a 6-second limit derived from `st`.
Result<std::vector<ProxyEntry>> scanProxies(std::stop_token st);

}  // namespace velmor::discovery
