// Where the instances of one service meet: REDIS_URL, as redis://[[user]:password@]host[:port][/db].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::server::cluster {

struct RedisAddress {
  std::string host;
  uint16_t port = 6379;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  int database = 0;

  // host:port, for logs: never the password.
  std::string where() const;
};

// Errors name the variable and never repeat the password.
Result<RedisAddress> parseRedisUrl(std::string_view url);

}  // namespace velmor::server::cluster
