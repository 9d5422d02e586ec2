// The REST endpoints, independent of the HTTP transport. Handlers may block on the device store,
// so the transport runs them off its network threads.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "server/config.h"
#include "server/device_auth.h"
#include "server/rate_limiter.h"
#include "server/relay.h"
#include "server/release_catalog.h"

namespace velmor::server {

namespace account {
class AccountRoutes;
}

struct HttpRequest {
  std::string method;  // upper case, as on the wire
  std::string target;  // path and query
  std::string authorization;
  std::string body;
  std::string clientAddress;  // clientAddressKey of the TCP peer; forwarding headers are not believed
};

struct HttpResponse {
  int status = 200;
  std::string body;  // JSON unless contentType says otherwise; empty for 204
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// The most device IDs one presence request may ask about: a long address book, not the directory.
inline constexpr size_t kMaxPresenceIds = 256;

class HttpRoutes {
 public:
  // The limits come from `cfg`: registrations per client address, presence look-ups and TURN
  // credentials per device. Without `accounts` the account and book paths are not found.
  HttpRoutes(const Config& cfg, DeviceAuth& auth, Relay& relay, ReleaseCatalog& releases,
             account::AccountRoutes* accounts = nullptr)
      : cfg_(cfg),
        auth_(auth),
        relay_(relay),
        releases_(releases),
        accounts_(accounts),
        registrations_(cfg.registerRate),
        presence_(cfg.presenceRate),
        turn_(cfg.turnRate) {}

  // Safe from several threads at once; `now` drives the rate limits.
  HttpResponse handle(const HttpRequest& req, Clock::time_point now);

 private:
  HttpResponse registerDevice(const HttpRequest& req, Clock::time_point now);
  HttpResponse turnCredentials(const HttpRequest& req, Clock::time_point now);
  HttpResponse onlineStatus(const HttpRequest& req, Clock::time_point now);
  HttpResponse latestRelease(std::string_view query) const;
  // The authenticated device of a request, or the 401/500 answer to send instead.
  std::variant<std::string, HttpResponse> authenticate(const HttpRequest& req) const;

  const Config& cfg_;
  DeviceAuth& auth_;
  Relay& relay_;
  ReleaseCatalog& releases_;
  account::AccountRoutes* accounts_;
  KeyedRateLimiter registrations_;  // by client address
  KeyedRateLimiter presence_;       // by device
  KeyedRateLimiter turn_;           // by device
};

// The answer to a request whose body is over the transport's limit.
HttpResponse bodyTooLarge(std::string_view target);

// Value of one query parameter, percent-decoded; empty when absent.
std::string queryParam(std::string_view query, std::string_view name);

}  // namespace velmor::server
