// The only file that sees the Avahi client API. One simple poll per browse, run on the caller's
// thread; cancellation wakes the poll from whichever thread cancels.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include "app/platform/mdns_browser.h"

namespace velmor::platform {
namespace {

struct PollCloser {
  void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
// Freeing the client also frees its browser and every resolver still running.
struct ClientCloser {
  void operator()(AvahiClient* c) const { avahi_client_free(c); }
};

// Errors that mean there is no daemon to ask (none running, or no system bus to reach it).
bool noDaemon(int err) {
  return err == AVAHI_ERR_NO_DAEMON || err == AVAHI_ERR_DBUS_ERROR || err == AVAHI_ERR_DISCONNECTED ||
         err == AVAHI_ERR_ACCESS_DENIED;
}

struct Collector {
  AvahiSimplePoll* poll = nullptr;
  std::vector<MdnsService> found;
  // A service shows up once per interface and address family; the first resolution makes the
  // entry, later ones only fill in a missing IPv4 address.
  std::unordered_map<std::string, std::size_t> byName;
  bool lost = false;
};

std::vector<std::string> txtStrings(AvahiStringList* txt) {
  std::vector<std::string> out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    out.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                     avahi_string_list_get_size(l));
  }
  return out;
}

void onResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char* name, const char*, const char*, const char* hostName, const AvahiAddress* address,
                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* c = static_cast<Collector*>(userdata);
  if (event == AVAHI_RESOLVER_FOUND && name) {
    std::string addrV4;
    if (address && address->proto == AVAHI_PROTO_INET) {
      char buf[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(buf, sizeof buf, address);
      addrV4 = buf;
    }
    if (auto it = c->byName.find(name); it != c->byName.end()) {
      MdnsService& known = c->found[it->second];
      if (known.addrV4.empty()) known.addrV4 = addrV4;
    } else {
      c->byName.emplace(name, c->found.size());
      c->found.push_back(MdnsService{.name = name,
                                     .host = hostName ? hostName : "",
                                     .port = port,
                                     .addrV4 = std::move(addrV4),
                                     .txt = txtStrings(txt)});
    }
  }
  avahi_service_resolver_free(r);
}

void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
              void* userdata) {
  auto* c = static_cast<Collector*>(userdata);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // Resolving in the family the service was seen in gives its IPv4 address when it has one.
      avahi_service_resolver_new(avahi_service_browser_get_client(b), iface, proto, name, type, domain, proto,
                                 static_cast<AvahiLookupFlags>(0), onResolved, c);
      break;
    case AVAHI_BROWSER_FAILURE:
      c->lost = true;
      avahi_simple_poll_quit(c->poll);
      break;
    default:
      break;
  }
}

void onClientState(AvahiClient*, AvahiClientState state, void* userdata) {
  auto* c = static_cast<Collector*>(userdata);
  if (state == AVAHI_CLIENT_FAILURE) {
    c->lost = true;
    avahi_simple_poll_quit(c->poll);
  }
}

class AvahiBrowser final : public MdnsBrowser {
 public:
  Result<std::vector<MdnsService>> browse(const std::string& type, const std::string& domain,
                                          std::chrono::milliseconds duration, std::stop_token st) override {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_ptr<AvahiSimplePoll, PollCloser> poll(avahi_simple_poll_new());
    if (!poll) return Error{"mdns: cannot create poll"};

    Collector collector;
    collector.poll = poll.get();
    int err = 0;
    std::unique_ptr<AvahiClient, ClientCloser> client(avahi_client_new(avahi_simple_poll_get(poll.get()),
                                                                       static_cast<AvahiClientFlags>(0),
                                                                       onClientState, &collector, &err));
    if (!client) {
      if (noDaemon(err)) return std::vector<MdnsService>{};
      return Error{std::string("mdns: ") + avahi_strerror(err)};
    }
    // Avahi takes the domain without its trailing dot ("local").
    std::string bareDomain = domain;
    if (bareDomain.ends_with('.')) bareDomain.pop_back();
    if (!avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                   bareDomain.c_str(), static_cast<AvahiLookupFlags>(0), onBrowse,
                                   &collector)) {
      return Error{std::string("mdns: browse: ") + avahi_strerror(avahi_client_errno(client.get()))};
    }

    std::stop_callback wake(st, [p = poll.get()] { avahi_simple_poll_wakeup(p); });
    while (!st.stop_requested() && !collector.lost) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::min<long long>(left.count(), 1000))) !=
          0)
        break;
    }
    return std::move(collector.found);
  }
};

}  // namespace

std::shared_ptr<MdnsBrowser> makeMdnsBrowser() {
  return std::make_shared<AvahiBrowser>();
}

}  // namespace velmor::platform
