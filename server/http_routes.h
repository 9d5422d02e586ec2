// The REST endpoints, independent of the HTTP transport. Handlers may block on the device store,
// so the transport runs them off its network threads.
#pragma once

#include <cstddef>
#include <functional>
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
namespace ai {
class AiRoutes;
}

struct HttpRequest {
  std::string method;  // upper case, as on the wire
  std::string target;  // path and query
  std::string authorization;
  std::string body;
  std::string clientAddress;  // clientAddressKey of the TCP peer; forwarding headers are not believed
};

// Where the producer of a streamed answer writes. Used from the producer's thread only.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Queues bytes to go out as they are, without waiting for the client. False once the client has gone,
  // has fallen too far behind, or the server is stopping: the producer should then stop.
  virtual bool write(std::string data) = 0;
  // Whether earlier writes still wait to go out; a producer whose newest data replaces what it wrote
  // before may skip a write then.
  virtual bool backlogged() const = 0;
  // False once writing is pointless (see write).
  virtual bool open() const = 0;
};

struct HttpResponse {
  int status = 200;
  std::string body;  // JSON unless contentType says otherwise; empty for 204
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is produced while it is sent (chunked, each write flushed): the transport runs
  // this on a thread of its own, which it may block for as long as the answer takes.
  std::function<void(StreamSink&)> stream;
};

// The most device IDs one presence request may ask about: a long address book, not the directory.
inline constexpr size_t kMaxPresenceIds = 256;

class HttpRoutes {
 public:
  // The limits come from `cfg`: registrations per client address, presence look-ups and TURN
  // credentials per device. Without `accounts` the account and book paths are not found, without
  // `assistant` the assistant's.
  HttpRoutes(const Config& cfg, DeviceAuth& auth, Relay& relay, ReleaseCatalog& releases,
             account::AccountRoutes* accounts = nullptr, ai::AiRoutes* assistant = nullptr)
      : cfg_(cfg),
        auth_(auth),
        relay_(relay),
        releases_(releases),
        accounts_(accounts),
        assistant_(assistant),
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
  ai::AiRoutes* assistant_;
  KeyedRateLimiter registrations_;  // by client address
  KeyedRateLimiter presence_;       // by device
  KeyedRateLimiter turn_;           // by device
};

// The most body bytes a request to `target` may carry: a little, except where screenshots travel.
size_t bodyLimit(std::string_view target);
// The answer to a request whose body is over the transport's limit.
HttpResponse bodyTooLarge(std::string_view target);

// Value of one query parameter, percent-decoded; empty when absent.
std::string queryParam(std::string_view query, std::string_view name);

}  // namespace velmor::server
