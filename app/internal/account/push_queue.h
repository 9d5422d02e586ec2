// Book changes waiting to reach the account's server copy, kept in "app.db" so that a change made
// while the server is unreachable survives a restart. Entries name the item, not its content: the
// content is read from the book when the entry is sent, so the server gets the item as it is then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/internal/db/database.h"
#include "common/result.h"

namespace velmor::account {

enum class ItemKind { kGroup, kContact };
enum class PushOp { kPut, kDelete };

struct Change {
  ItemKind kind = ItemKind::kContact;
  PushOp op = PushOp::kPut;
  std::string itemId;
};

struct QueuedChange {
  int64_t seq = 0;
  Change change;
};

class PushQueue {
 public:
  explicit PushQueue(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

  // Appends a change for the account, unless the item's newest waiting change is the same one (it
  // sends the item as it will be then anyway).
  Status add(const std::string& account, const Change& change, int64_t now);
  // The account's oldest waiting change.
  Result<std::optional<QueuedChange>> front(const std::string& account);
  Status remove(int64_t seq);
  // Changes queued under other accounts never go to this one's copy.
  Status keepOnly(const std::string& account);
  Result<int64_t> size(const std::string& account);

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace velmor::account
