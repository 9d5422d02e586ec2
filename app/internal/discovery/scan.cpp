/*
 * Browses for the proxy service type in the local domain through the platform browser, and turns
 * each resolved service into a ProxyEntry, logging each one at debug level. `scanProxies` is
 * `browseProxies` with its duration capped by the scan limit.
 */
#include "app/internal/discovery/scan.h"

#include <algorithm>
#include <string>

#include "common/log.h"

namespace velmor::discovery {

Result<std::vector<ProxyEntry>> browseProxies(platform::MdnsBrowser& browser, std::stop_token st,
                                              std::chrono::milliseconds duration) {
  // Errors from the browser are returned unchanged.
  auto services = browser.browse(kServiceType, kDomain, duration, std::move(st));
  if (!services) return services.error();
  std::vector<ProxyEntry> found;
  found.reserve(services->size());
  for (auto& s : *services) {
    // Host and address are moved out of the service, since `services` is not used afterwards. The
    // TXT list is only read.
    ProxyEntry e = buildProxyEntry(std::move(s.host), s.port, std::move(s.addrV4), s.txt);
    log::debug("mDNS: found proxy", {{"proxy_id", e.proxyId}, {"host", e.host}, {"port", e.port}});
    found.push_back(std::move(e));
  }
  return found;
}

Result<std::vector<ProxyEntry>> scanProxies(platform::MdnsBrowser& browser, std::stop_token st) {
  // The browse's own 5 s always end inside the 6-second limit of the scan.
  return browseProxies(browser, std::move(st),
                       std::min<std::chrono::milliseconds>(kBrowseDuration, kScanLimit));
}

}  // namespace velmor::discovery
