/*
 * Builds a ProxyEntry from a resolved mDNS service by reading its TXT strings as key=value pairs,
 * and turns entries into ordered JSON for the UI.
 */
#include "app/internal/discovery/proxy_entry.h"

#include <string_view>
#include <utility>

namespace velmor::discovery {
namespace {

// Always returns at least one element. An empty input gives one empty string, and "a,,b" gives
// "a", "", "b". Tracing "x,y": the separator is found at 1, "x" is stored, the view becomes "y",
// the next search finds nothing, and "y" is stored last.
std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    const auto pos = s.find(sep);
    out.emplace_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace

nlohmann::ordered_json toJson(const ProxyEntry& e) {
  return nlohmann::ordered_json{{"ProxyID", e.proxyId},   {"Topology", e.topology},
                                {"Version", e.version},   {"Fingerprint", e.fingerprint},
                                {"Features", e.features}, {"Host", e.host},
                                {"Port", e.port},         {"AddrV4", e.addrV4}};
}

ProxyEntry buildProxyEntry(std::string host, int port, std::string addrV4,
                           const std::vector<std::string>& txt) {
  ProxyEntry e;
  e.host = std::move(host);
  e.port = port;
  e.addrV4 = std::move(addrV4);
  for (std::string_view record : txt) {
    const auto eq = record.find('=');
    const std::string_view key = record.substr(0, eq);
    // Only the first "=" splits the string, so "fingerprint=ab=cd" gives the value "ab=cd". Keys
    // are compared exactly, so case matters.
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : record.substr(eq + 1);
    if (key == "proxy_id") {
      e.proxyId = value;
    } else if (key == "topology") {
      e.topology = value;
    } else if (key == "version") {
      e.version = value;
    } else if (key == "fingerprint") {
      e.fingerprint = value;
    } else if (key == "features") {
      e.features = splitAll(value, ',');
    }
  }
  return e;
}

}  // namespace velmor::discovery
