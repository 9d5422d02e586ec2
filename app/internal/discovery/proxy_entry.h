// A relay proxy found on the local network, and how one is built from a resolved mDNS service.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::discovery {

struct ProxyEntry {
  std::string proxyId;
  std::string topology;
  std::string version;
  std::string fingerprint;  // the certificate fingerprint as the proxy advertises it; not verified here
  std::vector<std::string> features;
  std::string host;
  int port = 0;
  std::string addrV4;  // first IPv4 address in dotted form, "" when the service has none
};

// Keys are the field names as the UI reads them: ProxyID, Topology, Version, Fingerprint, Features,
// Host, Port, AddrV4.
nlohmann::ordered_json toJson(const ProxyEntry& e);

// Each TXT string splits at its first "=" (no "=" means a key with an empty value); "proxy_id",
// "topology", "version" and "fingerprint" set their field, "features" is split at every ",", other
// keys are ignored, and a repeated key's last value wins.
ProxyEntry buildProxyEntry(std::string host, int port, std::string addrV4,
                           const std::vector<std::string>& txt);

}  // namespace velmor::discovery
