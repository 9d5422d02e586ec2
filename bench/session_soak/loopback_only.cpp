/*
 * Checks through getifaddrs that only loopback interfaces are up: the result is empty when they
 * are, otherwise a readable reason.
 */
#include "bench/session_soak/loopback_only.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <set>

namespace velmor::soak {

std::string loopbackOnlyProblem() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "cannot list the network interfaces";
  std::set<std::string> outside;
  bool loopbackUp = false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Interfaces that are down are skipped, so other links that exist but are down still pass.
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) {
      loopbackUp = true;
    } else {
      outside.insert(i->ifa_name);
    }
  }
  ::freeifaddrs(list);
  if (!outside.empty()) {
    std::string names;
    // The set keeps names sorted and unique, so an interface listed once per address appears only
    // once.
    for (const auto& n : outside) names += (names.empty() ? "" : ", ") + n;
    return "network interfaces other than loopback are up (" + names +
           "); run inside: unshare --net bash -c 'ip link set lo up && ...'";
  }
  if (!loopbackUp) return "the loopback interface is down; run 'ip link set lo up' first";
  return {};
}

}  // namespace velmor::soak
