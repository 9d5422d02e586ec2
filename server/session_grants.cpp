/*
 * Tracks in memory, under one mutex, which signalling steps each device pair may exchange. A
 * request stores a pending entry keyed requester>target that holds up to 16 send times. An answer
 * from the target uses up one of those times, and an acceptance creates a grant keyed by both IDs
 * in sorted order, which signals then extend. allows checks a step before it passes and record
 * updates state after it passes. Expired entries are dropped when looked up and in a sweep every
 * 30 seconds. pendingOf_ and grantsOf_ index keys by device so per-device caps can evict.
 */
#include "server/session_grants.h"

#include <algorithm>

namespace velmor::server {
namespace {

// Between sweeps, expired entries go only when a lookup reaches them.
constexpr Clock::duration kPruneEvery = std::chrono::seconds(30);
// Repeated requests of one pair beyond this are not worth remembering one by one.
constexpr size_t kMaxPendingPerPair = 16;

std::string pendingKey(std::string_view requester, std::string_view target) {
  std::string k;
  k.reserve(requester.size() + target.size() + 1);
  k.append(requester).append(1, '>').append(target);
  return k;
}

std::string grantKey(std::string_view a, std::string_view b) {
  // Sorting the IDs makes the key symmetric: ("b","a") and ("a","b") both give "a|b".
  if (b < a) std::swap(a, b);
  std::string k;
  k.reserve(a.size() + b.size() + 1);
  k.append(a).append(1, '|').append(b);
  return k;
}

// The key of a look-up, built without allocating: the relay looks up a grant for every message it passes.
PairKey grantLookup(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return PairKey(a, '|', b);
}

void unindex(KeyMap<std::vector<std::string>>& index, std::string_view device, const std::string& key) {
  auto it = index.find(device);
  if (it == index.end()) return;
  // Removes every copy of the key and drops a list once it is empty, so idle devices leave no
  // entry.
  std::erase(it->second, key);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

bool MemorySessionGrants::allows(SessionStep step, std::string_view from, std::string_view to,
                                 Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (now - lastPrune_ >= kPruneEvery) pruneLocked(now);
  switch (step) {
    case SessionStep::kRequest:
      return true;
    case SessionStep::kAccept:
    case SessionStep::kRefuse:
      // The arguments swap because the answer travels from target back to requester, so the
      // pending entry sought is to>from.
      return pendingLocked(to, from, now);
    case SessionStep::kSignal:
      return findGrantLocked(from, to, now) != nullptr;
    case SessionStep::kDisconnect:
      // Either party may end a granted session or a pending request in either direction.
      return findGrantLocked(from, to, now) != nullptr || pendingLocked(from, to, now) ||
             pendingLocked(to, from, now);
  }
  return false;
}

void MemorySessionGrants::record(SessionStep step, std::string_view from, std::string_view to,
                                 Clock::time_point now) {
  std::lock_guard lock(mu_);
  switch (step) {
    case SessionStep::kRequest:
      addPendingLocked(from, to, now);
      break;
    case SessionStep::kAccept:
    case SessionStep::kRefuse: {
      // Only an answer to a live request counts: a forged acceptance grants nothing.
      if (!pendingLocked(to, from, now)) break;
      const std::string key = pendingKey(to, from);
      auto& sent = pending_.find(key)->second.sent;
      // Each answer uses up the oldest live send time, so three requests can be answered at most
      // three times.
      sent.pop_front();
      if (sent.empty()) erasePendingLocked(key);
      if (step == SessionStep::kAccept) addGrantLocked(from, to, now);
      break;
    }
    case SessionStep::kSignal:
      // Each signal pushes the expiry to kSessionIdle past now; a missing or expired grant is not
      // revived.
      if (Grant* g = findGrantLocked(from, to, now)) g->expires = now + kSessionIdle;
      break;
    case SessionStep::kDisconnect:
      // Clears the grant and the requests in both directions, so a fresh request is needed before
      // talking again.
      eraseGrantLocked(grantKey(from, to));
      erasePendingLocked(pendingKey(from, to));
      erasePendingLocked(pendingKey(to, from));
      break;
  }
}

bool MemorySessionGrants::pendingLocked(std::string_view requester, std::string_view target,
                                        Clock::time_point now) {
  auto it = pending_.find(PairKey(requester, '>', target).view());
  if (it == pending_.end()) return false;
  auto& sent = it->second.sent;
  while (!sent.empty() && now - sent.front() >= kRequestLife) sent.pop_front();
  if (!sent.empty()) return true;
  // An entry whose send times have all aged out is erased as soon as it is looked up.
  erasePendingLocked(it->first);
  return false;
}

MemorySessionGrants::Grant* MemorySessionGrants::findGrantLocked(std::string_view a, std::string_view b,
                                                                 Clock::time_point now) {
  auto it = grants_.find(grantLookup(a, b).view());
  if (it == grants_.end()) return nullptr;
  if (now < it->second.expires) return &it->second;
  eraseGrantLocked(it->first);
  return nullptr;
}

void MemorySessionGrants::addPendingLocked(std::string_view requester, std::string_view target,
                                           Clock::time_point now) {
  const std::string key = pendingKey(requester, target);
  auto it = pending_.find(key);
  if (it == pending_.end()) {
    auto& keys = pendingOf_[std::string(requester)];
    // Eviction runs only for a new pair; repeat requests of an existing pair never displace
    // others.
    if (keys.size() >= kMaxPendingPerRequester) {
      // The requester's least recent request gives way.
      const auto oldest = std::min_element(keys.begin(), keys.end(), [this](const auto& x, const auto& y) {
        // The pair with the oldest latest send time, that is the one requested least recently, is
        // evicted.
        return pending_.find(x)->second.sent.back() < pending_.find(y)->second.sent.back();
      });
      // The key is copied because erasePendingLocked removes it from `keys`, which would leave
      // *oldest dangling.
      erasePendingLocked(std::string(*oldest));
    }
    // Looked up again instead of reusing `keys`, since the eviction above may have erased that
    // vector.
    pendingOf_[std::string(requester)].push_back(key);
    it = pending_.emplace(key, Pending{std::string(requester), {}}).first;
  }
  auto& sent = it->second.sent;
  // The 17th request of a pair drops the first send time, keeping 16.
  if (sent.size() >= kMaxPendingPerPair) sent.pop_front();
  sent.push_back(now);
}

void MemorySessionGrants::addGrantLocked(std::string_view a, std::string_view b, Clock::time_point now) {
  const std::string key = grantKey(a, b);
  if (auto it = grants_.find(key); it != grants_.end()) {
    // A new acceptance starts a new session: it gets the same time to begin as any other.
    it->second.expires = now + kOfferLife;
    return;
  }
  for (std::string_view device : {a, b}) {
    auto owned = grantsOf_.find(device);
    // Each device already at its cap loses one grant, so adding a grant can evict up to two
    // others.
    if (owned == grantsOf_.end() || owned->second.size() < kMaxGrantsPerDevice) continue;
    // The grant closest to its end, which is also the one used least recently, gives way.
    const auto oldest =
        std::min_element(owned->second.begin(), owned->second.end(), [this](const auto& x, const auto& y) {
          return grants_.find(x)->second.expires < grants_.find(y)->second.expires;
        });
    eraseGrantLocked(std::string(*oldest));
  }
  grants_.emplace(key, Grant{std::string(a), std::string(b), now + kOfferLife});
  grantsOf_[std::string(a)].push_back(key);
  if (a != b) grantsOf_[std::string(b)].push_back(key);
}

void MemorySessionGrants::erasePendingLocked(const std::string& key) {
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  const std::string requester = std::move(it->second.requester);
  pending_.erase(it);
  unindex(pendingOf_, requester, key);
}

void MemorySessionGrants::eraseGrantLocked(const std::string& key) {
  auto it = grants_.find(key);
  if (it == grants_.end()) return;
  const Grant g = std::move(it->second);
  grants_.erase(it);
  unindex(grantsOf_, g.a, key);
  unindex(grantsOf_, g.b, key);
}

void MemorySessionGrants::pruneLocked(Clock::time_point now) {
  lastPrune_ = now;
  std::vector<std::string> gone;
  for (const auto& [key, p] : pending_) {
    if (p.sent.empty() || now - p.sent.back() >= kRequestLife) gone.push_back(key);
  }
  // Keys are gathered first and erased afterwards, because erasing while iterating the map would
  // break the loop.
  for (const auto& key : gone) erasePendingLocked(key);
  gone.clear();
  for (const auto& [key, g] : grants_) {
    if (now >= g.expires) gone.push_back(key);
  }
  for (const auto& key : gone) eraseGrantLocked(key);
}

size_t MemorySessionGrants::pendingCount() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

size_t MemorySessionGrants::grantCount() const {
  std::lock_guard lock(mu_);
  return grants_.size();
}

}  // namespace velmor::server
