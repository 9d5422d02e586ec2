#include "server/cluster/shared_limits.h"

#include <cmath>

#include "common/log.h"
#include "server/cluster/keys.h"

namespace velmor::server::cluster {
namespace {

using std::chrono::milliseconds;

// Redis' clock in milliseconds; Lua's numbers keep that exact.
constexpr const char* kNowLua = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
)lua";

// KEYS: the pair's, the requester's and the address's windows. ARGV: their limits (0: none), the
// window in ms, a member naming this attempt. Returns {limit that refused (1..3) or 0, wait in ms}.
const std::string kConnectScript = std::string(kNowLua) + R"lua(
local window = tonumber(ARGV[4])
for i = 1, 3 do
  local limit = tonumber(ARGV[i])
  if limit > 0 then
    redis.call('ZREMRANGEBYSCORE', KEYS[i], '-inf', now - window)
    local n = redis.call('ZCARD', KEYS[i])
    if n >= limit then
      local oldest = redis.call('ZRANGE', KEYS[i], n - limit, n - limit, 'WITHSCORES')
      return {i, tonumber(oldest[2]) + window - now}
    end
  end
end
for i = 1, 3 do
  if tonumber(ARGV[i]) > 0 then
    redis.call('ZADD', KEYS[i], now, ARGV[5])
    redis.call('PEXPIRE', KEYS[i], window)
  end
end
return {0, 0}
)lua";

// KEYS: the pair's and the sender's buckets. ARGV: pair rate and burst, sender rate and burst (per
// second), the cost. Returns {bucket that refused (1 pair, 2 sender) or 0, wait in ms, -1: never}.
const std::string kBytesScript = std::string(kNowLua) + R"lua(
local cost = tonumber(ARGV[5])
local function level(key, rate, burst)
  local v = redis.call('HMGET', key, 'tokens', 'at')
  local tokens, at = tonumber(v[1]), tonumber(v[2])
  if not tokens then return burst end
  return math.min(burst, tokens + math.max(0, now - at) * rate / 1000)
end
local shapes = {{tonumber(ARGV[1]), tonumber(ARGV[2])}, {tonumber(ARGV[3]), tonumber(ARGV[4])}}
local levels = {}
for i = 1, 2 do
  local rate, burst = shapes[i][1], shapes[i][2]
  levels[i] = level(KEYS[i], rate, burst)
  if levels[i] < cost then
    if cost > burst then return {i, -1} end
    return {i, math.ceil((cost - levels[i]) * 1000 / rate)}
  end
end
for i = 1, 2 do
  redis.call('HSET', KEYS[i], 'tokens', tostring(levels[i] - cost), 'at', tostring(now))
  redis.call('PEXPIRE', KEYS[i], math.ceil(shapes[i][2] * 1000 / shapes[i][1]) + 1000)
end
return {0, 0}
)lua";

// KEYS: the pair's grant, the requests pending from `from` to `to`, those from `to` to `from`.
// ARGV: the step, how long a request stays pending (ms).
const std::string kAllowsScript = std::string(kNowLua) + R"lua(
local function live(key)
  redis.call('ZREMRANGEBYSCORE', key, '-inf', now - tonumber(ARGV[2]))
  return redis.call('ZCARD', key) > 0
end
local step = ARGV[1]
if step == 'answer' then return live(KEYS[3]) and 1 or 0 end
if step == 'signal' then return redis.call('EXISTS', KEYS[1]) end
if step == 'disconnect' then
  if redis.call('EXISTS', KEYS[1]) == 1 or live(KEYS[2]) or live(KEYS[3]) then return 1 end
  return 0
end
return 1
)lua";

// KEYS as above. ARGV: the step, request life, offer life, session idle (ms), a member naming this
// request, the most requests of one pair worth remembering.
const std::string kRecordScript = std::string(kNowLua) + R"lua(
local step = ARGV[1]
if step == 'request' then
  redis.call('ZADD', KEYS[2], now, ARGV[5])
  local n = redis.call('ZCARD', KEYS[2])
  local keep = tonumber(ARGV[6])
  if n > keep then redis.call('ZREMRANGEBYRANK', KEYS[2], 0, n - keep - 1) end
  redis.call('PEXPIRE', KEYS[2], ARGV[2])
elseif step == 'accept' or step == 'refuse' then
  -- Only an answer to a live request counts: a forged acceptance grants nothing.
  redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', now - tonumber(ARGV[2]))
  if redis.call('ZCARD', KEYS[3]) > 0 then
    redis.call('ZPOPMIN', KEYS[3])
    if step == 'accept' then redis.call('SET', KEYS[1], '1', 'PX', ARGV[3]) end
  end
elseif step == 'signal' then
  redis.call('PEXPIRE', KEYS[1], ARGV[4])
elseif step == 'disconnect' then
  redis.call('DEL', KEYS[1], KEYS[2], KEYS[3])
end
return 1
)lua";

// Repeated requests of one pair beyond this are not worth remembering one by one.
constexpr int kMaxPendingPerPair = 16;

std::string ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(d).count());
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// A wait of Redis' answer as the limiters state it: at least a millisecond, or never.
Clock::duration waitOf(long long waitMs) {
  if (waitMs < 0) return Clock::duration::max();
  return milliseconds(std::max(1LL, waitMs));
}

// The two numbers of a limit script's answer, or nothing when Redis could not be asked.
std::optional<std::pair<long long, long long>> verdict(const Result<RedisReply>& r, std::string_view what) {
  if (!r || r->elements.size() != 2) {
    log::warn("shared limit unavailable",
              {{"limit", std::string(what)}, {"err", r ? std::string("unexpected reply") : r.errorText()}});
    return std::nullopt;
  }
  return std::pair{r->elements[0].integer, r->elements[1].integer};
}

// When the limits cannot be asked, a retry after a second is the honest answer.
constexpr auto kUnavailableWait = std::chrono::seconds(1);

const char* stepName(SessionStep step) {
  switch (step) {
    case SessionStep::kRequest:
      return "request";
    case SessionStep::kAccept:
      return "accept";
    case SessionStep::kRefuse:
      return "refuse";
    case SessionStep::kSignal:
      return "signal";
    case SessionStep::kDisconnect:
      return "disconnect";
  }
  return "";
}

}  // namespace

ConnectRequestLimiter::Decision SharedConnectLimit::allow(std::string_view requester, std::string_view target,
                                                          std::string_view address, Clock::time_point) {
  using Limit = ConnectRequestLimiter::Limit;
  std::string pair = std::string(requester) + ">" + std::string(target);
  auto r = link_.call({"EVAL", kConnectScript, "3", keys::connects("pair", pair),
                       keys::connects("requester", requester), keys::connects("address", address),
                       std::to_string(limits_.perPair), std::to_string(limits_.perRequester),
                       std::to_string(limits_.perAddress), ms(ConnectRequestLimiter::kWindow),
                       instanceId_ + ":" + std::to_string(serial_++)});
  auto v = verdict(r, "connect requests");
  if (!v) return {Limit::kRequester, kUnavailableWait};
  constexpr Limit kOrder[] = {Limit::kNone, Limit::kPair, Limit::kRequester, Limit::kAddress};
  if (v->first < 1 || v->first > 3) return {};
  return {kOrder[v->first], waitOf(v->second)};
}

ByteBudgets::Decision SharedByteLimit::take(std::string_view from, std::string_view to, size_t bytes,
                                            Clock::time_point) {
  using Limit = ByteBudgets::Limit;
  std::string pair = std::string(from) + ">" + std::string(to);
  auto r = link_.call({"EVAL", kBytesScript, "2", keys::bytes("pair", pair), keys::bytes("sender", from),
                       number(perPair_.perSecond), number(perPair_.burst), number(perSender_.perSecond),
                       number(perSender_.burst), std::to_string(bytes)});
  auto v = verdict(r, "relay bytes");
  if (!v) return {Limit::kSender, kUnavailableWait};
  if (v->first == 1) return {Limit::kPair, waitOf(v->second)};
  if (v->first == 2) return {Limit::kSender, waitOf(v->second)};
  return {};
}

bool SharedSessionGrants::allows(SessionStep step, std::string_view from, std::string_view to,
                                 Clock::time_point) {
  if (step == SessionStep::kRequest) return true;
  const char* name = step == SessionStep::kSignal       ? "signal"
                     : step == SessionStep::kDisconnect ? "disconnect"
                                                        : "answer";
  auto r = link_.call({"EVAL", kAllowsScript, "3", keys::grant(from, to), keys::pending(from, to),
                       keys::pending(to, from), name, ms(MemorySessionGrants::kRequestLife)});
  if (!r) {
    log::warn("session grants unavailable", {{"err", r.errorText()}});
    return false;
  }
  return r->integer == 1;
}

void SharedSessionGrants::record(SessionStep step, std::string_view from, std::string_view to,
                                 Clock::time_point) {
  // Nothing waits for the reply. The link keeps its commands in order, so Redis records this before the
  // delivery that follows it through an inbox, and before any check an answer from this instance's own
  // devices makes; an answer through another instance comes only after that delivery.
  link_.send({"EVAL", kRecordScript, "3", keys::grant(from, to), keys::pending(from, to),
              keys::pending(to, from), stepName(step), ms(MemorySessionGrants::kRequestLife),
              ms(MemorySessionGrants::kOfferLife), ms(MemorySessionGrants::kSessionIdle),
              instanceId_ + ":" + std::to_string(serial_++), std::to_string(kMaxPendingPerPair)},
             [](Result<RedisReply> r) {
               if (!r) log::warn("session grant not recorded", {{"err", r.errorText()}});
             });
}

}  // namespace velmor::server::cluster
