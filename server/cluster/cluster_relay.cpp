#include "server/cluster/cluster_relay.h"

#include <vector>

#include "common/log.h"
#include "server/cluster/keys.h"

namespace velmor::server::cluster {
namespace {

// Marks what an inbox item asks: deliver a text to a device here, or close a device's connection here
// because it has registered elsewhere since.
constexpr char kDeliverItem = 'd';
constexpr char kKickItem = 'k';
// Keys refreshed per script call: a few hundred keep each call short for Redis.
constexpr size_t kRefreshBatch = 500;
constexpr size_t kInboxBatch = 256;
// BLPOP's wait, which is also how soon the reader notices it should stop.
constexpr const char* kInboxWaitSeconds = "1";

// Takes the device for this instance and tells the instance that held it, if another, to let go.
constexpr const char* kClaimScript = R"lua(
local old = redis.call('GET', KEYS[1])
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
if old and old ~= ARGV[1] then
  local inbox = ARGV[3] .. old
  redis.call('RPUSH', inbox, ARGV[4])
  redis.call('PEXPIRE', inbox, ARGV[5])
end
return 1
)lua";

// Only while the device is still this instance's: a newer connection elsewhere keeps its entry.
constexpr const char* kReleaseScript = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// An entry that vanished (Redis restarted, a refresh came late) is written again: the device is here.
constexpr const char* kRefreshScript = R"lua(
for _, key in ipairs(KEYS) do
  local at = redis.call('GET', key)
  if at == ARGV[1] then
    redis.call('PEXPIRE', key, ARGV[2])
  elseif not at then
    redis.call('SET', key, ARGV[1], 'PX', ARGV[2])
  end
end
return #KEYS
)lua";

// 0 when the device is connected nowhere else; the caller has already looked here.
constexpr const char* kDeliverScript = R"lua(
local at = redis.call('GET', KEYS[1])
if not at or at == ARGV[4] then return 0 end
local inbox = ARGV[1] .. at
redis.call('RPUSH', inbox, ARGV[2])
redis.call('PEXPIRE', inbox, ARGV[3])
return 1
)lua";

std::string ms(std::chrono::milliseconds d) {
  return std::to_string(d.count());
}

}  // namespace

Result<std::unique_ptr<ClusterRelay>> ClusterRelay::start(const RedisAddress& address, std::string instanceId,
                                                          Registry& registry) {
  std::unique_ptr<ClusterRelay> relay(new ClusterRelay(address, std::move(instanceId), registry));
  if (auto pong = relay->link_->call({"PING"}); !pong) return wrap("join the cluster", pong.error());
  relay->inbox_ = std::jthread([r = relay.get()](const std::stop_token& st) { r->drainInbox(st); });
  relay->refresher_ = std::jthread([r = relay.get()](const std::stop_token& st) { r->refreshPresence(st); });
  return relay;
}

ClusterRelay::ClusterRelay(const RedisAddress& address, std::string instanceId, Registry& registry)
    : address_(address),
      instanceId_(std::move(instanceId)),
      registry_(registry),
      link_(std::make_unique<RedisLink>(address)) {}

ClusterRelay::~ClusterRelay() {
  inbox_.request_stop();
  refresher_.request_stop();
  tick_.notify_all();
  if (inbox_.joinable()) inbox_.join();
  if (refresher_.joinable()) refresher_.join();
  // Connections still open at the end were closed with the process: the others see them gone now
  // rather than when their entries expire.
  std::vector<std::string> left;
  {
    std::lock_guard lock(mu_);
    left.assign(claimed_.begin(), claimed_.end());
  }
  for (const auto& id : left)
    (void)link_->call({"EVAL", kReleaseScript, "1", keys::presence(id), instanceId_});
}

bool ClusterRelay::deliver(std::string_view deviceId, std::shared_ptr<const std::string> text) {
  if (auto conn = registry_.find(deviceId)) {
    conn->send(std::move(text));
    return true;
  }
  std::string item;
  item.reserve(1 + deviceId.size() + 1 + text->size());
  item.append(1, kDeliverItem).append(deviceId).append(1, '\n').append(*text);
  auto r = link_->call({"EVAL", kDeliverScript, "1", keys::presence(deviceId),
                        std::string(keys::kInboxPrefix), std::move(item), ms(kInboxLife), instanceId_});
  if (!r) {
    log::warn("relay to another instance failed", {{"err", r.errorText()}});
    return false;
  }
  return r->integer == 1;
}

bool ClusterRelay::online(std::string_view deviceId) {
  if (registry_.online(deviceId)) return true;
  auto r = link_->call({"EXISTS", keys::presence(deviceId)});
  if (!r) {
    log::warn("presence look-up failed", {{"err", r.errorText()}});
    return false;
  }
  return r->integer == 1;
}

void ClusterRelay::claim(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    claimed_.insert(deviceId);
  }
  std::string kick(1, kKickItem);
  kick += deviceId;
  auto r = link_->call({"EVAL", kClaimScript, "1", keys::presence(deviceId), instanceId_, ms(kPresenceLife),
                        std::string(keys::kInboxPrefix), std::move(kick), ms(kInboxLife)});
  // The refresher writes the entry again within kRefreshEvery.
  if (!r) log::warn("presence not recorded", {{"device_id", deviceId}, {"err", r.errorText()}});
}

void ClusterRelay::release(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    claimed_.erase(deviceId);
  }
  auto r = link_->call({"EVAL", kReleaseScript, "1", keys::presence(deviceId), instanceId_});
  if (!r) log::warn("presence not cleared", {{"device_id", deviceId}, {"err", r.errorText()}});
}

void ClusterRelay::drainInbox(const std::stop_token& st) {
  const std::string inbox = keys::inbox(instanceId_);
  RedisContextPtr ctx;
  while (!st.stop_requested()) {
    if (!ctx) {
      auto c = connectRedis(address_, 3000);
      if (!c) {
        log::warn("inbox unreachable", {{"err", c.errorText()}});
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        continue;
      }
      ctx = std::move(*c);
    }
    auto first = commandOn(ctx.get(), {"BLPOP", inbox, kInboxWaitSeconds});
    if (!first) {
      log::warn("inbox read failed", {{"err", first.errorText()}});
      ctx.reset();
      continue;
    }
    if (first->nil() || first->elements.size() != 2) continue;
    handleInboxItem(first->elements[1].str);
    // What queued up behind the first item comes in one go.
    for (;;) {
      auto more = commandOn(ctx.get(), {"LPOP", inbox, std::to_string(kInboxBatch)});
      if (!more) {
        ctx.reset();
        break;
      }
      for (const auto& e : more->elements) handleInboxItem(e.str);
      if (more->elements.size() < kInboxBatch) break;
    }
  }
}

void ClusterRelay::handleInboxItem(std::string_view item) {
  if (item.empty()) return;
  const char what = item.front();
  item.remove_prefix(1);
  if (what == kDeliverItem) {
    const auto nl = item.find('\n');
    if (nl == std::string_view::npos) return;
    // A device that left meanwhile misses the message, as it would on a single instance.
    if (auto conn = registry_.find(item.substr(0, nl))) {
      conn->send(std::make_shared<const std::string>(item.substr(nl + 1)));
    }
  } else if (what == kKickItem) {
    auto conn = registry_.find(item);
    if (!conn) return;
    // The device may have come back here since it registered elsewhere: the entry says which is newest.
    auto at = link_->call({"GET", keys::presence(item)});
    if (at && !at->nil() && at->str == instanceId_) return;
    log::debug("device moved to another instance", {{"device_id", std::string(item)}});
    conn->close(CloseReason::kReplaced);
  }
}

void ClusterRelay::refreshPresence(const std::stop_token& st) {
  for (;;) {
    std::vector<std::string> ids;
    {
      std::unique_lock lock(mu_);
      if (tick_.wait_for(lock, st, kRefreshEvery, [] { return false; }); st.stop_requested()) return;
      ids.assign(claimed_.begin(), claimed_.end());
    }
    for (size_t i = 0; i < ids.size(); i += kRefreshBatch) {
      const size_t n = std::min(kRefreshBatch, ids.size() - i);
      RedisArgs args{"EVAL", kRefreshScript, std::to_string(n)};
      for (size_t j = 0; j < n; ++j) args.push_back(keys::presence(ids[i + j]));
      args.push_back(instanceId_);
      args.push_back(ms(kPresenceLife));
      if (auto r = link_->call(std::move(args)); !r) {
        log::warn("presence refresh failed", {{"err", r.errorText()}});
        break;
      }
    }
  }
}

}  // namespace velmor::server::cluster
