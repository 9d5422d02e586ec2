// Browsing the local network for DNS-SD services over multicast DNS.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor::platform {

// One service instance as resolved.
struct MdnsService {
  std::string name;  // the instance name, unique within the type and domain
  std::string host;  // the host name it resolved to, e.g. "relay.local"
  int port = 0;
  std::string addrV4;            // first IPv4 address in dotted form, "" when the service has none
  std::vector<std::string> txt;  // the TXT strings in record order, as they were published
};

// browse() runs on the calling thread and blocks it for up to `duration`; cancelling `st` from any
// other thread ends it early with what was resolved so far. Calls from several threads at once are
// independent browses.
class MdnsBrowser {
 public:
  virtual ~MdnsBrowser() = default;
  MdnsBrowser() = default;
  MdnsBrowser(const MdnsBrowser&) = delete;
  MdnsBrowser& operator=(const MdnsBrowser&) = delete;

  // `type` such as "_http._tcp", `domain` such as "local." (the trailing dot may be left out). The
  // services resolved within `duration`, in arrival order, each instance once however many
  // interfaces and address families it shows up on. With no mDNS service on this machine to ask,
  // the answer is an empty list and no error, at once; other failures read "mdns: <cause>".
  virtual Result<std::vector<MdnsService>> browse(const std::string& type, const std::string& domain,
                                                  std::chrono::milliseconds duration, std::stop_token st) = 0;
};

std::shared_ptr<MdnsBrowser> makeMdnsBrowser();

}  // namespace velmor::platform
