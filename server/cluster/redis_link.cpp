/*
 * Wraps hiredis in connection helpers and RedisLink, which runs callers' commands on one worker
 * thread over one connection. send queues a command with its callback, and run takes the whole
 * queue at once and connects when needed. exchange pipelines the batch: it writes every command,
 * then reads replies in order. call wraps send with a promise so the caller blocks. A broken
 * connection fails the rest of the batch, and the next batch reconnects.
 */
#include "server/cluster/redis_link.h"

#include <sys/time.h>

#include <chrono>
#include <future>

#include <hiredis/hiredis.h>

#include "common/log.h"

namespace velmor::server::cluster {
namespace {

// Long enough for a busy Redis, short enough that a dead one fails callers instead of hanging them.
constexpr int kTimeoutMs = 3000;
// A link that cannot reach Redis tries again at most this often; commands meanwhile fail at once.
constexpr auto kRetryPause = std::chrono::milliseconds(250);

// Example: 3000 ms gives {3, 0}, 1500 gives {1, 500000}.
timeval toTimeval(int ms) {
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

Error contextError(redisContext* c, std::string_view what) {
  return Error{"redis " + std::string(what) + ": " + (c != nullptr && c->errstr[0] ? c->errstr : "no reply")};
}

// Error replies become an Error; a nil reply returns a default-constructed RedisReply.
Result<RedisReply> convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_ERROR:
      return Error{"redis: " + std::string(r->str, r->len)};
    case REDIS_REPLY_NIL:
      return out;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::kInteger;
      out.integer = r->integer;
      return out;
    case REDIS_REPLY_STRING:
    // Status replies such as OK read as strings.
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::kString;
      out.str.assign(r->str, r->len);
      return out;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) {
        auto e = convert(r->element[i]);
        // An error inside a script's table is still a value of the table.
        out.elements.push_back(e ? std::move(*e) : RedisReply{});
      }
      return out;
    default:
      return Error{"redis: unexpected reply type " + std::to_string(r->type)};
  }
}

// Explicit lengths let arguments hold any bytes, NUL included. This only fills hiredis's output
// buffer; the write happens at the next redisGetReply.
void append(redisContext* c, const RedisArgs& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  redisAppendCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data());
}

// Whether the context can go on after reading this: false for I/O and protocol errors.
Result<RedisReply> readReply(redisContext* c, bool& broken) {
  void* raw = nullptr;
  // A null reply also marks the context broken; Redis error replies leave broken false, since the
  // connection stays usable.
  if (redisGetReply(c, &raw) != REDIS_OK || raw == nullptr) {
    broken = true;
    return contextError(c, "read");
  }
  auto reply = convert(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return reply;
}

}  // namespace

void RedisContextDeleter::operator()(redisContext* c) const {
  redisFree(c);
}

Result<RedisContextPtr> connectRedis(const RedisAddress& address, int timeoutMs) {
  // The smart pointer frees the context on each early return below.
  RedisContextPtr c(redisConnectWithTimeout(address.host.c_str(), address.port, toTimeval(timeoutMs)));
  if (!c) return Error{"redis connect " + address.where() + ": out of memory"};
  if (c->err) return Error{"redis connect " + address.where() + ": " + c->errstr};
  // Applies to later reads and writes too, so a hung Redis fails a command after timeoutMs instead
  // of blocking.
  redisSetTimeout(c.get(), toTimeval(timeoutMs));
  if (!address.password.empty()) {
    RedisArgs auth{"AUTH"};
    // With a user name, AUTH takes the two-argument form.
    if (!address.user.empty()) auth.push_back(address.user);
    auth.push_back(address.password);
    if (auto r = commandOn(c.get(), auth); !r) return wrap("redis connect " + address.where(), r.error());
  }
  // SELECT only when a database other than Redis's default 0 is asked for.
  if (address.database != 0) {
    if (auto r = commandOn(c.get(), {"SELECT", std::to_string(address.database)}); !r) {
      return wrap("redis connect " + address.where(), r.error());
    }
  }
  return c;
}

// Discards the broken flag: a caller that owns the context decides on its own whether to drop it
// after an error.
Result<RedisReply> commandOn(redisContext* c, const RedisArgs& args) {
  append(c, args);
  bool broken = false;
  return readReply(c, broken);
}

// The worker starts at once; it connects only when the first batch arrives.
RedisLink::RedisLink(RedisAddress address) : address_(std::move(address)), thread_([this] { run(); }) {}

RedisLink::~RedisLink() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // After the join no thread touches queue_, so the leftover commands can be failed without the
  // lock, and no call() waits forever.
  thread_.join();
  for (auto& cmd : queue_) cmd.done(Error{"redis: server stopping"});
}

void RedisLink::send(RedisArgs args, RedisCallback done) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      queue_.push_back(Command{std::move(args), std::move(done)});
      wake_.notify_one();
      return;
    }
  }
  // Runs outside the lock, so a callback that sends again does not deadlock.
  done(Error{"redis: server stopping"});
}

Result<RedisReply> RedisLink::call(RedisArgs args) {
  std::promise<Result<RedisReply>> promise;
  auto future = promise.get_future();
  // Capturing the promise by reference holds because future.get waits for the callback. A callback
  // running on the worker thread must not use call, since the worker would wait on itself.
  send(std::move(args), [&promise](Result<RedisReply> r) { promise.set_value(std::move(r)); });
  return future.get();
}

void RedisLink::run() {
  auto lastAttempt = std::chrono::steady_clock::time_point{};
  std::vector<Command> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Stopping wins over queued commands, which the destructor then fails.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // Moving the whole queue out lets senders keep adding while this batch talks to Redis.
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    // Example: a connect fails at t=0; a batch at 100 ms fails at once with the same text, and one
    // at 300 ms tries again. lastAttempt starts at the epoch, so the first batch connects
    // immediately.
    if (!ctx_ && std::chrono::steady_clock::now() - lastAttempt >= kRetryPause) {
      lastAttempt = std::chrono::steady_clock::now();
      auto c = connectRedis(address_, kTimeoutMs);
      if (c) {
        ctx_ = std::move(*c);
      } else {
        whyOffline_ = c.errorText();
        log::warn("redis unreachable", {{"err", whyOffline_}});
      }
    }
    if (!ctx_) {
      for (auto& cmd : batch) cmd.done(Error{whyOffline_});
    } else {
      exchange(batch);
    }
    batch.clear();
  }
}

void RedisLink::exchange(std::vector<Command>& batch) {
  // All commands go out before any reply is read: one round trip for the batch.
  for (const auto& cmd : batch) append(ctx_.get(), cmd.args);
  bool broken = false;
  for (auto& cmd : batch) {
    // After a failed read the reply stream's position is unknown, so no later reply could be
    // matched to its command.
    if (broken) {
      cmd.done(Error{"redis: connection lost"});
      continue;
    }
    cmd.done(readReply(ctx_.get(), broken));
  }
  if (broken) {
    log::warn("redis connection lost", {{"redis", address_.where()}});
    // Dropping the context makes run reconnect on the next batch, subject to kRetryPause.
    ctx_.reset();
  }
}

}  // namespace velmor::server::cluster
