// Discovery of relay proxies on the local network by mDNS/DNS-SD.
#pragma once

#include <chrono>
#include <stop_token>
#include <vector>

#include "app/internal/discovery/proxy_entry.h"
#include "app/platform/mdns_browser.h"
#include "common/result.h"

namespace velmor::discovery {

inline constexpr const char* kServiceType = "_zpq-proxy._tcp";
inline constexpr const char* kDomain = "local.";
inline constexpr std::chrono::seconds kBrowseDuration{5};
inline constexpr std::chrono::seconds kScanLimit{6};

// Browses for `duration` (bounded by `st`) and returns the services resolved in that time as
// entries, in arrival order, each service once. With no mDNS daemon to ask the answer is an empty
// list and no error, at once; the browser's other failures are passed on.
Result<std::vector<ProxyEntry>> browseProxies(platform::MdnsBrowser& browser, std::stop_token st,
                                              std::chrono::milliseconds duration);

// Browses for 5 s within a 6-second limit derived from `st`.
Result<std::vector<ProxyEntry>> scanProxies(platform::MdnsBrowser& browser, std::stop_token st);

}  // namespace velmor::discovery
