/*
 * Maps the address book's groups and contacts to single SQL statements on a shared db::Database.
 * All contact reads go through selectContacts, which appends a WHERE clause to one fixed column
 * list and order, reads every row, and only then reveals the sealed passwords. Each contact write
 * passes the password through seal first and returns before touching the database when sealing
 * fails. Stamps come from the injected clock, read once per call, and statusOf reduces each
 * statement's result to success or its error.
 */
#include "app/internal/book/store.h"

#include <chrono>

#include "common/log.h"
#include "common/random.h"

namespace velmor::book {
namespace {

// The column order fixes indexes 0 to 7 read by the row callback in selectContacts, so adding a
// column means changing both.
constexpr const char* kContactColumns =
    "SELECT id, device_id, label, password_enc, group_id, notes, last_connected, updated_at FROM "
    "book_contacts";
// This is appended after any WHERE clause, so callers pass a clause that starts with a space, or
// an empty one.
constexpr const char* kContactOrder = " ORDER BY label, device_id";

// By length: text from other devices may carry NUL characters.
std::string textColumn(sqlite3_stmt* s, int i) {
  // A NULL column gives an empty string. The byte count is read after sqlite3_column_text, so it
  // measures the text just returned.
  const auto* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// None is passed as nullptr rather than as empty text, which keeps the two apart.
db::Value optionalText(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

db::Value optionalInteger(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return *v;
}

// Keeps only the outcome; the int64_t that exec returned is dropped.
Status statusOf(const Result<int64_t>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Store::Store(std::shared_ptr<db::Database> database, std::shared_ptr<platform::DataProtector> protector,
             Clock now)
    : db_(std::move(database)), protector_(std::move(protector)), now_(std::move(now)) {}

Result<std::string> Store::seal(const std::string& clear) {
  // An empty password stays empty, so "has a password" can be told without the key.
  if (clear.empty()) return std::string();
  auto sealed = protector_->protect(clear);
  if (!sealed) return wrap("seal password", sealed.error());
  return *sealed;
}

Result<std::vector<Group>> Store::listGroups() {
  std::vector<Group> out;
  auto st =
      db_->query("SELECT id, name, color, sort_order, updated_at FROM book_groups ORDER BY sort_order, name",
                 {}, [&](sqlite3_stmt* s) {
                   out.push_back(Group{textColumn(s, 0), textColumn(s, 1), textColumn(s, 2),
                                       sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4)});
                 });
  if (!st) return wrap("list groups", st.error());
  return out;
}

Result<Group> Store::addGroup(const std::string& name, const std::string& color) {
  // now_() is read once, so the stored row and the returned Group carry the same stamp.
  Group g{uuid4(), name, color, 0, now_()};
  auto r =
      db_->exec("INSERT INTO book_groups (id, name, color, sort_order, updated_at) VALUES (?, ?, ?, ?, ?)",
                {g.id, g.name, g.color, g.sortOrder, g.updatedAt});
  if (!r) return wrap("add group", r.error());
  return g;
}

Status Store::updateGroup(const std::string& id, const std::string& name, const std::string& color) {
  return statusOf(db_->exec("UPDATE book_groups SET name=?, color=?, updated_at=? WHERE id=?",
                            {name, color, now_(), id}));
}

Status Store::deleteGroup(const std::string& id) {
  // Foreign keys are not enforced on this connection, so the schema's ON DELETE SET NULL is done here.
  if (auto st = statusOf(db_->exec("DELETE FROM book_groups WHERE id=?", {id})); !st) return st;
  // This runs as a separate statement after the delete. If the delete fails, contacts keep their
  // group id.
  return statusOf(db_->exec("UPDATE book_contacts SET group_id=NULL WHERE group_id=?", {id}));
}

Result<std::vector<Contact>> Store::selectContacts(const std::string& where,
                                                   const std::vector<db::Value>& params) {
  // Keeps the stored password text apart, so Contact.password only ever receives clear text.
  struct Row {
    Contact c;
    std::string stored;
  };
  std::vector<Row> rows;
  auto st = db_->query(std::string(kContactColumns) + where + kContactOrder, params, [&](sqlite3_stmt* s) {
    Row r;
    r.c.id = textColumn(s, 0);
    r.c.deviceId = textColumn(s, 1);
    r.c.label = textColumn(s, 2);
    r.stored = textColumn(s, 3);
    // NULL leaves groupId and lastConnected empty instead of reading as empty text or 0.
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) r.c.groupId = textColumn(s, 4);
    r.c.notes = textColumn(s, 5);
    if (sqlite3_column_type(s, 6) != SQLITE_NULL) r.c.lastConnected = sqlite3_column_int64(s, 6);
    r.c.updatedAt = sqlite3_column_int64(s, 7);
    rows.push_back(std::move(r));
  });
  if (!st) return st.error();
  // Revealed after the rows are read, so the shared connection is not held meanwhile.
  std::vector<Contact> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    auto clear = platform::revealStored(*protector_, r.stored);
    // An unreadable password is logged with the contact's id and left empty. The contact is still
    // returned, so one bad row does not fail the whole list.
    if (clear) {
      r.c.password = std::move(*clear);
    } else {
      log::warn("book password unreadable", {{"contact", r.c.id}, {"err", clear.errorText()}});
    }
    out.push_back(std::move(r.c));
  }
  return out;
}

Result<std::vector<Contact>> Store::listContacts(const std::optional<std::string>& groupId) {
  auto r = groupId ? selectContacts(" WHERE group_id=?", {*groupId}) : selectContacts("", {});
  if (!r) return wrap("list contacts", r.error());
  return r;
}

Result<std::vector<Contact>> Store::searchContacts(const std::string& query) {
  // Example: the query "ab" becomes "%ab%" and matches any label, device ID or notes that contain
  // ab. An empty query gives "%%", which matches any non-NULL text.
  const std::string pattern = "%" + query + "%";
  auto r =
      selectContacts(" WHERE label LIKE ? OR device_id LIKE ? OR notes LIKE ?", {pattern, pattern, pattern});
  if (!r) return wrap("search contacts", r.error());
  return r;
}

Result<Contact> Store::addContact(const std::string& deviceId, const std::string& label,
                                  const std::string& password, const std::optional<std::string>& groupId,
                                  const std::string& notes) {
  // The returned Contact keeps the clear password while the row gets the sealed one.
  // last_connected is left out of the insert, so the contact reads as never connected.
  Contact c{uuid4(), deviceId, label, password, groupId, notes, std::nullopt, now_()};
  auto sealed = seal(password);
  if (!sealed) return wrap("add contact", sealed.error());
  auto r = db_->exec(
      "INSERT INTO book_contacts (id, device_id, label, password_enc, group_id, notes, updated_at) VALUES "
      "(?, ?, ?, "
      "?, ?, ?, ?)",
      {c.id, c.deviceId, c.label, *sealed, optionalText(c.groupId), c.notes, c.updatedAt});
  if (!r) return wrap("add contact", r.error());
  return c;
}

Status Store::updateContact(const std::string& id, const std::string& deviceId, const std::string& label,
                            const std::string& password, const std::optional<std::string>& groupId,
                            const std::string& notes) {
  // Sealing comes first, so a failed seal leaves the row untouched.
  auto sealed = seal(password);
  if (!sealed) return sealed.error();
  return statusOf(
      db_->exec("UPDATE book_contacts SET device_id=?, label=?, password_enc=?, group_id=?, notes=?, "
                "updated_at=? WHERE id=?",
                {deviceId, label, *sealed, optionalText(groupId), notes, now_(), id}));
}

Status Store::deleteContact(const std::string& id) {
  return statusOf(db_->exec("DELETE FROM book_contacts WHERE id=?", {id}));
}

Status Store::touchContact(const std::string& id) {
  return statusOf(db_->exec("UPDATE book_contacts SET last_connected=? WHERE id=?", {now_(), id}));
}

Status Store::upsertGroup(const Group& g) {
  return statusOf(
      db_->exec("INSERT INTO book_groups (id, name, color, sort_order, updated_at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET name=excluded.name, color=excluded.color, "
                "sort_order=excluded.sort_order, "
                "updated_at=excluded.updated_at WHERE excluded.updated_at > book_groups.updated_at",
                {g.id, g.name, g.color, g.sortOrder, g.updatedAt}));
}

Status Store::upsertContact(const Contact& c) {
  // Example: with a stored updated_at of 100, an incoming 100 or 101 replaces the row and 99
  // leaves it. An unknown id is inserted whatever its stamp.
  auto sealed = seal(c.password);
  if (!sealed) return sealed.error();
  return statusOf(
      db_->exec("INSERT INTO book_contacts (id, device_id, label, password_enc, group_id, notes, "
                "last_connected, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET device_id=excluded.device_id, label=excluded.label, "
                "password_enc=excluded.password_enc, group_id=excluded.group_id, notes=excluded.notes, "
                "last_connected=excluded.last_connected, updated_at=excluded.updated_at "
                "WHERE excluded.updated_at >= book_contacts.updated_at",
                {c.id, c.deviceId, c.label, *sealed, optionalText(c.groupId), c.notes,
                 optionalInteger(c.lastConnected), c.updatedAt}));
}

Status Store::overwriteContact(const Contact& c) {
  // Unlike upsertContact, this writes an older updated_at over a newer one. An id that is not in
  // the table changes nothing.
  auto sealed = seal(c.password);
  if (!sealed) return sealed.error();
  return statusOf(
      db_->exec("UPDATE book_contacts SET device_id=?, label=?, password_enc=?, group_id=?, notes=?, "
                "last_connected=?, updated_at=? WHERE id=?",
                {c.deviceId, c.label, *sealed, optionalText(c.groupId), c.notes,
                 optionalInteger(c.lastConnected), c.updatedAt, c.id}));
}

Status Store::insertContact(const Contact& c) {
  // There is no conflict clause, so an id already present makes this fail with the database's
  // error.
  auto sealed = seal(c.password);
  if (!sealed) return sealed.error();
  return statusOf(
      db_->exec("INSERT INTO book_contacts (id, device_id, label, password_enc, group_id, notes, "
                "last_connected, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {c.id, c.deviceId, c.label, *sealed, optionalText(c.groupId), c.notes,
                 optionalInteger(c.lastConnected), c.updatedAt}));
}

Stats Store::stats() {
  Stats s;
  // Each count runs on its own, so a failing query leaves only its own field at 0.
  if (auto n = db_->scalar("SELECT COUNT(*) FROM book_contacts")) s.contactCount = *n;
  if (auto n = db_->scalar("SELECT COUNT(*) FROM session_history")) s.sessionTotal = *n;
  if (auto n = db_->scalar("SELECT COUNT(*) FROM session_history WHERE direction='outgoing'"))
    s.sessionOutgoing = *n;
  return s;
}

}  // namespace velmor::book
