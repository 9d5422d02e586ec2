/*
 * Pushes local book changes to the server and pulls the server's groups and contacts into the
 * local store. changed() and signedIn() set flags under mu_ and wake the worker blocked in run().
 * run() drains the account's PushQueue one entry at a time through send(), and pulls only once the
 * queue is empty. Each Outcome decides what follows: kDone removes the entry and resets the delay,
 * kRetry waits through backOff, and kRefused parks the worker until signedIn() clears refused_.
 */
#include "app/internal/account/book_sync.h"

#include <algorithm>
#include <map>

#include "app/internal/account/book_key.h"
#include "app/internal/account/remote_book.h"
#include "common/encoding.h"
#include "common/log.h"

namespace velmor::account {
namespace {

// The backoff doubles from this first delay up to the cap: 1, 2, 4, 8, 16, 32, then 60 seconds
// from there on.
constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{60};

// The id is percent-encoded so that any character in it stays inside a single path segment.
std::string itemPath(const Change& c) {
  return std::string(c.kind == ItemKind::kGroup ? "/api/book/groups/" : "/api/book/contacts/") +
         percentEncode(c.itemId);
}

// Statuses worth another try: the server or something before it is busy or down.
bool transient(long status) {
  // Every other 4xx status counts as final, and send() drops the change.
  return status == 408 || status == 429 || status >= 500;
}

}  // namespace

BookSync::BookSync(std::shared_ptr<Client> client, std::shared_ptr<book::Store> store, PushQueue queue,
                   Client::Clock now)
    : client_(std::move(client)), store_(std::move(store)), queue_(std::move(queue)), now_(std::move(now)) {}

// While signed out the change is not queued at all. If queueing fails it is only logged, and the
// worker is not woken.
void BookSync::changed(const Change& change) {
  if (!client_->loggedIn()) return;
  if (auto st = queue_.add(client_->email(), change, now_()); !st) {
    log::warn("book push not queued", {{"err", st.error().text}});
    return;
  }
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

// Drops queued entries that belong to other accounts. It also ends any backoff wait at once,
// because delay_ is set to zero, which is the condition backOff waits for.
void BookSync::signedIn() {
  if (auto st = queue_.keepOnly(client_->email()); !st) log::warn("book queue", {{"err", st.error().text}});
  std::lock_guard lock(mu_);
  pending_ = true;
  pullWanted_ = true;
  refused_ = false;
  delay_ = std::chrono::seconds{0};
  cv_.notify_all();
}

void BookSync::run(std::stop_token scope) {
  {
    // Changes left from the last run go out at start, as they would have then.
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  while (!scope.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      // The wait ends on stop, or once there is work and no refusal. A refused worker sleeps
      // through changed() calls.
      cv_.wait(lock, scope, [this] { return pending_ && !refused_; });
      if (scope.stop_requested()) return;
      pending_ = false;
    }
    if (!client_->loggedIn()) continue;
    const std::string account = client_->email();
    // If the drain fails, pullWanted_ stays set, so the pull happens after a later drain that
    // succeeds.
    if (!drain(scope, account)) continue;
    bool pullNow = false;
    {
      std::lock_guard lock(mu_);
      pullNow = std::exchange(pullWanted_, false);
    }
    if (pullNow) pull(scope);
  }
}

// Returns true only when the account's queue is empty. A retry or a queue error first waits in
// backOff, which leaves pending_ set for the next round.
bool BookSync::drain(std::stop_token scope, const std::string& account) {
  while (!scope.stop_requested()) {
    auto next = queue_.front(account);
    if (!next) {
      log::warn("book queue", {{"err", next.error().text}});
      backOff(scope);
      return false;
    }
    if (!*next) return true;
    switch (send(scope, (*next)->change)) {
      case Outcome::kDone: {
        (void)queue_.remove((*next)->seq);
        std::lock_guard lock(mu_);
        delay_ = std::chrono::seconds{0};
        break;
      }
      case Outcome::kRetry:
        backOff(scope);
        return false;
      case Outcome::kRefused: {
        std::lock_guard lock(mu_);
        refused_ = true;
        return false;
      }
    }
  }
  return false;
}

BookSync::Outcome BookSync::send(std::stop_token scope, const Change& change) {
  auto state = client_->state();
  // Without a sign-in state nothing can be sent, and this is handled like a 401.
  if (!state) return Outcome::kRefused;
  const std::string path = itemPath(change);
  Result<rest::Response> reply = Error{""};
  if (change.op == PushOp::kDelete) {
    reply = client_->del(scope, path);
  } else {
    auto item = body(change, *state);
    if (!item) {
      log::warn("book push skipped", {{"id", change.itemId}, {"err", item.error().text}});
      return Outcome::kDone;
    }
    if (item->empty()) return Outcome::kDone;  // deleted since; its deletion follows in the queue
    reply = client_->put(scope, path, std::move(*item));
  }
  if (!reply) {
    log::debug("book push failed", {{"url", path}, {"err", reply.error().text}});
    return Outcome::kRetry;
  }
  // A 401 stops all pushing until the next sign-in.
  if (reply->status == 401) {
    log::warn("book push refused: the account's sign-in is no longer valid");
    return Outcome::kRefused;
  }
  if (transient(reply->status)) return Outcome::kRetry;
  // A 404 on a delete means the item is already gone, so it counts as done without a log.
  if (reply->status >= 400 && !(change.op == PushOp::kDelete && reply->status == 404)) {
    // Another try would get the same answer; the item goes with its next change.
    log::warn("book push refused", {{"url", path}, {"status", std::to_string(reply->status)}});
  }
  return Outcome::kDone;
}

// Returns an empty string when the item is no longer in the local store.
Result<std::string> BookSync::body(const Change& change, const State& state) {
  if (change.kind == ItemKind::kGroup) {
    auto groups = store_->listGroups();
    if (!groups) return groups.error();
    auto it = std::ranges::find(*groups, change.itemId, &book::Group::id);
    if (it == groups->end()) return std::string();
    return remoteGroup(*it).dump();
  }
  auto contacts = store_->listContacts();
  if (!contacts) return contacts.error();
  auto it = std::ranges::find(*contacts, change.itemId, &book::Contact::id);
  if (it == contacts->end()) return std::string();
  std::string passwordEnc;
  // Without a key (a server that gave no salt) the password stays on this device.
  if (state.bookKey) {
    auto sealed = sealPassword(*state.bookKey, it->id, it->password);
    if (!sealed) return sealed.error();
    passwordEnc = std::move(*sealed);
  }
  return remoteContact(*it, passwordEnc).dump();
}

// Both lists are fetched and decoded before anything is written, so a failure on either leaves the
// store untouched.
void BookSync::pull(std::stop_token scope) {
  auto state = client_->state();
  if (!state) return;
  auto groupsBody = client_->get(scope, "/api/book/groups");
  auto groups = groupsBody ? decodeGroups(*groupsBody) : Result<std::vector<book::Group>>(groupsBody.error());
  if (!groups) {
    log::warn("book sync pull failed", {{"err", groups.error().text}});
    return;
  }
  auto contactsBody = client_->get(scope, "/api/book/contacts");
  auto contacts =
      contactsBody ? decodeContacts(*contactsBody) : Result<std::vector<book::Contact>>(contactsBody.error());
  if (!contacts) {
    log::warn("book sync pull failed", {{"err", contacts.error().text}});
    return;
  }
  for (const auto& g : *groups) (void)store_->upsertGroup(g);

  // A password that does not open here (sealed under another key) does not wipe the one this
  // device has for the same contact.
  std::map<std::string, std::string> localPasswords;
  if (auto local = store_->listContacts()) {
    for (auto& c : *local) localPasswords[c.id] = std::move(c.password);
  }
  // With a key, a prefixed value is opened and any other value is taken as it is. Without a key,
  // only an unprefixed value is accepted. Any failure keeps this device's own password, or leaves
  // it empty if the contact is new here.
  for (auto& c : *contacts) {
    const std::string passwordEnc = std::move(c.password);
    Result<std::string> clear = Error{"no book key"};
    if (state->bookKey) {
      clear = openPassword(*state->bookKey, c.id, passwordEnc);
    } else if (!passwordEnc.starts_with(kSealedPrefix)) {
      clear = passwordEnc;
    }
    if (clear) {
      c.password = std::move(*clear);
    } else {
      log::warn("book sync: a saved password does not open", {{"id", c.id}, {"err", clear.error().text}});
      auto local = localPasswords.find(c.id);
      c.password = local != localPasswords.end() ? local->second : std::string();
    }
    (void)store_->upsertContact(c);
  }
  log::info("book sync from server complete",
            {{"groups", std::to_string(groups->size())}, {"contacts", std::to_string(contacts->size())}});
}

// Example: a delay of 0 becomes 1 second, 32 becomes 60, and 60 stays 60. Setting pending_ makes
// run() try the queue again after the wait.
void BookSync::backOff(std::stop_token scope) {
  std::unique_lock lock(mu_);
  delay_ = delay_.count() == 0 ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
  pending_ = true;
  // A sign-in clears the delay and wakes the worker at once.
  const auto wait = delay_;
  cv_.wait_for(lock, scope, wait, [this] { return delay_.count() == 0; });
}

}  // namespace velmor::account
