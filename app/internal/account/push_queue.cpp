/*
 * Keeps waiting book changes as rows of book_push_queue, with kind and op stored as text. add
 * skips a change that equals the item's newest row. front reads the account's oldest row by seq.
 * remove deletes one row by seq, and keepOnly drops other accounts' rows. The queue only advances
 * when a caller removes the front row after sending it.
 */
#include "app/internal/account/push_queue.h"

namespace velmor::account {
namespace {

const char* kindText(ItemKind k) {
  // Every kind other than kGroup is written as "contact". front maps the text back, so the two
  // spellings must stay in step.
  return k == ItemKind::kGroup ? "group" : "contact";
}
const char* opText(PushOp op) {
  return op == PushOp::kPut ? "put" : "delete";
}

std::string columnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  // The byte count keeps text with embedded NULs whole. A NULL column reads as "".
  return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

Status PushQueue::add(const std::string& account, const Change& c, int64_t now) {
  std::optional<std::string> newest;
  auto st = db_->query(
      "SELECT op FROM book_push_queue WHERE account = ? AND kind = ? AND item_id = ? ORDER BY seq DESC LIMIT "
      "1",
      {account, std::string(kindText(c.kind)), c.itemId},
      [&](sqlite3_stmt* s) { newest = columnText(s, 0); });
  if (!st) return wrap("queue book change", st.error());
  // Only the newest row is compared. With no row the optional is empty and never equals, so the
  // change is inserted. put, put stores one row; put, delete, put stores three.
  if (newest == opText(c.op)) return {};
  auto added = db_->insert(
      "INSERT INTO book_push_queue (account, kind, op, item_id, queued_at) VALUES (?, ?, ?, ?, ?)",
      {account, std::string(kindText(c.kind)), std::string(opText(c.op)), c.itemId, now});
  if (!added) return wrap("queue book change", added.error());
  return {};
}

Result<std::optional<QueuedChange>> PushQueue::front(const std::string& account) {
  std::optional<QueuedChange> out;
  auto st =
      db_->query("SELECT seq, kind, op, item_id FROM book_push_queue WHERE account = ? ORDER BY seq LIMIT 1",
                 {account}, [&](sqlite3_stmt* s) {
                   QueuedChange q;
                   q.seq = sqlite3_column_int64(s, 0);
                   // Any text other than "group" reads as a contact, and any text other than "put"
                   // reads as a delete.
                   q.change.kind = columnText(s, 1) == "group" ? ItemKind::kGroup : ItemKind::kContact;
                   q.change.op = columnText(s, 2) == "put" ? PushOp::kPut : PushOp::kDelete;
                   q.change.itemId = columnText(s, 3);
                   out = std::move(q);
                 });
  if (!st) return wrap("read book queue", st.error());
  return out;
}

Status PushQueue::remove(int64_t seq) {
  // The row is deleted by seq alone, with no account check.
  auto r = db_->exec("DELETE FROM book_push_queue WHERE seq = ?", {seq});
  if (!r) return wrap("remove from book queue", r.error());
  return {};
}

Status PushQueue::keepOnly(const std::string& account) {
  // Every row whose account differs is deleted. With rows for "a" and "b", keepOnly("a") leaves
  // only the rows for "a".
  auto r = db_->exec("DELETE FROM book_push_queue WHERE account <> ?", {account});
  if (!r) return wrap("clear book queue", r.error());
  return {};
}

Result<int64_t> PushQueue::size(const std::string& account) {
  return db_->scalar("SELECT COUNT(*) FROM book_push_queue WHERE account = ?", {account});
}

}  // namespace velmor::account
