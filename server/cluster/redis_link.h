// One connection to Redis, shared by every caller in an instance. Commands queue from any thread and
// go out together on the link's own thread, so many callers cost one round trip, not one each; replies
// come back in the order the commands were queued. A broken connection fails what was in flight and
// is made again for the next commands.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "server/cluster/redis_url.h"

struct redisContext;

namespace velmor::server::cluster {

struct RedisReply {
  enum class Type { kNil, kInteger, kString, kArray };
  Type type = Type::kNil;
  long long integer = 0;
  std::string str;  // strings and status replies
  std::vector<RedisReply> elements;

  bool nil() const { return type == Type::kNil; }
};

using RedisArgs = std::vector<std::string>;
// An error reply of the server or a broken connection arrives as an error.
using RedisCallback = std::function<void(Result<RedisReply>)>;

// A connected context, authenticated and on the right database; errors say what failed.
struct RedisContextDeleter {
  void operator()(redisContext* c) const;
};
using RedisContextPtr = std::unique_ptr<redisContext, RedisContextDeleter>;
Result<RedisContextPtr> connectRedis(const RedisAddress& address, int timeoutMs);
// Sends one command on a blocking context and reads its reply.
Result<RedisReply> commandOn(redisContext* c, const RedisArgs& args);

class RedisLink {
 public:
  explicit RedisLink(RedisAddress address);
  ~RedisLink();  // fails what is still queued
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // `done` runs on the link's thread: it must not block, and must not call call().
  void send(RedisArgs args, RedisCallback done);
  // Waits for the reply. Not from a callback.
  Result<RedisReply> call(RedisArgs args);

 private:
  struct Command {
    RedisArgs args;
    RedisCallback done;
  };
  void run();
  void exchange(std::vector<Command>& batch);

  const RedisAddress address_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  bool stopping_ = false;
  RedisContextPtr ctx_;     // the link thread's only
  std::string whyOffline_;  // the last connection failure, for the commands it fails
  std::jthread thread_;
};

}  // namespace velmor::server::cluster
