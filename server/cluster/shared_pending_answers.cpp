#include "server/cluster/shared_pending_answers.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace velmor::server::cluster {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Beside each answer's own key: its device's answers and every answer's expiry (sorted sets scored by
// the time they expire), every answer's size and their sum. The answer keys expire by themselves; the
// rest forgets them when a script sweeps past their expiry.
std::string answerKey(std::string_view deviceId, std::string_view messageId) {
  return "velmor:answer:" + std::string(deviceId) + ":" + std::string(messageId);
}
std::string deviceKey(std::string_view deviceId) {
  return "velmor:answers:device:" + std::string(deviceId);
}
constexpr const char* kExpiryKey = "velmor:answers:expiry";
constexpr const char* kSizesKey = "velmor:answers:sizes";
constexpr const char* kBytesKey = "velmor:answers:bytes";

// Redis' clock in milliseconds, and the bookkeeping both scripts share. KEYS: the answer, its device's
// set, the expiry set, the sizes, the sum. A sweep takes a bounded bite so no script runs long.
constexpr const char* kCommonLua = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local function forget(id)
  local size = redis.call('HGET', KEYS[4], id)
  if size then
    redis.call('DECRBY', KEYS[5], size)
    redis.call('HDEL', KEYS[4], id)
  end
  redis.call('ZREM', KEYS[3], id)
end
)lua";

// ARGV: message ID, the answer, its wait (ms), the most per device, the most bytes of all.
// Returns 0 when kept, 1 when the device has too many waiting, 2 when all together would be too big.
const std::string kAddScript = std::string(kCommonLua) + R"lua(
for _, id in ipairs(redis.call('ZRANGEBYSCORE', KEYS[3], '-inf', now, 'LIMIT', 0, 256)) do forget(id) end
-- With nothing waiting the sum must be nothing; starting again keeps any drift from lasting.
if redis.call('ZCARD', KEYS[3]) == 0 then redis.call('DEL', KEYS[4], KEYS[5]) end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now)
if redis.call('ZCARD', KEYS[2]) >= tonumber(ARGV[4]) then return 1 end
local size = string.len(ARGV[2])
if tonumber(redis.call('GET', KEYS[5]) or '0') + size > tonumber(ARGV[5]) then return 2 end
local wait = tonumber(ARGV[3])
redis.call('SET', KEYS[1], ARGV[2], 'PX', wait)
redis.call('ZADD', KEYS[2], now + wait, ARGV[1])
redis.call('PEXPIRE', KEYS[2], wait)
redis.call('ZADD', KEYS[3], now + wait, ARGV[1])
redis.call('HSET', KEYS[4], ARGV[1], size)
redis.call('INCRBY', KEYS[5], size)
return 0
)lua";

// ARGV: message ID, the wait (ms). Returns the answer and how long it waited (ms), or nil.
const std::string kTakeScript = std::string(kCommonLua) + R"lua(
local answer = redis.call('GET', KEYS[1])
if not answer then return false end
local expires = tonumber(redis.call('ZSCORE', KEYS[3], ARGV[1]) or (now + tonumber(ARGV[2])))
redis.call('DEL', KEYS[1])
redis.call('ZREM', KEYS[2], ARGV[1])
forget(ARGV[1])
return {answer, now - (expires - tonumber(ARGV[2]))}
)lua";

std::string ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(d).count());
}

std::string encode(const ai::PendingAnswer& a) {
  const ai::AiSession& s = a.session;
  json j{{"message_id", a.messageId},
         {"session",
          {{"id", s.id},
           {"device_id", s.deviceId},
           {"os", s.os},
           {"app_version", s.appVersion},
           {"locale", s.locale},
           {"system_context", s.systemContext},
           {"created_at", s.createdAt}}},
         {"text", a.text},
         {"screenshot", nullptr}};
  if (!a.screenshotBase64.empty())
    j["screenshot"] = {{"mime", a.screenshotMime}, {"base64", a.screenshotBase64}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::shared_ptr<ai::PendingAnswer>> decode(const std::string& text) {
  const json j = velmor::json::parseLimited(text);
  auto out = std::make_shared<ai::PendingAnswer>();
  try {
    const json& s = j.at("session");
    out->messageId = j.at("message_id").get<std::string>();
    out->session = ai::AiSession{s.at("id").get<std::string>(),     s.at("device_id").get<std::string>(),
                                 s.at("os").get<std::string>(),     s.at("app_version").get<std::string>(),
                                 s.at("locale").get<std::string>(), s.at("system_context").get<std::string>(),
                                 s.at("created_at").get<int64_t>()};
    out->text = j.at("text").get<std::string>();
    if (const json& shot = j.at("screenshot"); !shot.is_null()) {
      out->screenshotMime = shot.at("mime").get<std::string>();
      out->screenshotBase64 = shot.at("base64").get<std::string>();
    }
  } catch (const json::exception& e) {
    return Error{"waiting answer in redis is not readable: " + std::string(e.what())};
  }
  return out;
}

}  // namespace

Result<ai::PendingAnswerStore::Added> SharedPendingAnswers::add(std::shared_ptr<ai::PendingAnswer> answer,
                                                                Clock::time_point) {
  const std::string& device = answer->session.deviceId;
  auto r =
      link_.call({"EVAL", kAddScript, "5", answerKey(device, answer->messageId), deviceKey(device),
                  kExpiryKey, kSizesKey, kBytesKey, answer->messageId, encode(*answer), ms(limits().maxWait),
                  std::to_string(limits().perDevice), std::to_string(limits().maxBytes)});
  if (!r) return r.error();
  switch (r->integer) {
    case 0:
      return Added::kYes;
    case 1:
      return Added::kDeviceFull;
    case 2:
      return Added::kServerFull;
  }
  return Error{"redis: unexpected reply to keeping an answer"};
}

Result<std::shared_ptr<ai::PendingAnswer>> SharedPendingAnswers::take(std::string_view messageId,
                                                                      std::string_view deviceId,
                                                                      Clock::time_point now) {
  auto r = link_.call({"EVAL", kTakeScript, "5", answerKey(deviceId, messageId), deviceKey(deviceId),
                       kExpiryKey, kSizesKey, kBytesKey, std::string(messageId), ms(limits().maxWait)});
  if (!r) return r.error();
  if (r->nil()) return std::shared_ptr<ai::PendingAnswer>();
  if (r->elements.size() != 2) return Error{"redis: unexpected reply to taking an answer"};
  auto answer = decode(r->elements[0].str);
  if (!answer) return answer.error();
  // The key names the device, so this holds unless the stored value was tampered with.
  if ((*answer)->session.deviceId != deviceId || (*answer)->messageId != messageId)
    return Error{"waiting answer in redis belongs to another message"};
  (*answer)->acceptedAt = now - milliseconds(std::max(0LL, r->elements[1].integer));
  return answer;
}

}  // namespace velmor::server::cluster
