// AccountStore in statements that run unchanged on SQLite and PostgreSQL.
#include "server/account/account_store.h"

namespace velmor::server::account {
namespace {

// ON CONFLICT DO NOTHING turns a taken e-mail into a zero-row insert, which createAccount reports
// as false instead of an error.
constexpr const char* kInsertAccount =
    "INSERT INTO accounts (id, email, password_hash, book_salt, created_at) VALUES ($1, $2, $3, $4, $5) "
    "ON CONFLICT (email) DO NOTHING";
constexpr const char* kAccountByEmail =
    "SELECT id, email, password_hash, book_salt, created_at FROM accounts WHERE email = $1";
constexpr const char* kInsertToken =
    "INSERT INTO account_tokens (token_hash, account_id, device_id, created_at, expires_at) "
    "VALUES ($1, $2, $3, $4, $5)";
// The join returns the account row itself; expires_at > $2 treats a token as dead from its expiry
// second on, the same bound pruneTokens deletes with <=.
constexpr const char* kAccountByToken =
    "SELECT a.id, a.email, a.password_hash, a.book_salt, a.created_at FROM account_tokens t "
    "JOIN accounts a ON a.id = t.account_id WHERE t.token_hash = $1 AND t.expires_at > $2";
// Scoped to one account, so each call's work is bounded by that account's tokens.
constexpr const char* kPruneTokens = "DELETE FROM account_tokens WHERE account_id = $1 AND expires_at <= $2";

// Ordering by updated_at, then id, keeps the order stable when items share a timestamp.
constexpr const char* kGroups =
    "SELECT id, name, color, sort_order, updated_at FROM book_groups WHERE account_id = $1 "
    "ORDER BY updated_at, id";
// Reads one item back after a put, so the answer shows it as stored.
constexpr const char* kGroup =
    "SELECT id, name, color, sort_order, updated_at FROM book_groups WHERE account_id = $1 AND id = $2";
// One statement decides both rules, so two requests cannot slip past the count between a check and an
// insert: a new id goes in only while the account has room, a known id is replaced only by a copy that
// is not older. (SQLite needs the WHERE on the SELECT to read ON CONFLICT as the upsert.)
constexpr const char* kPutGroup =
    "INSERT INTO book_groups (account_id, id, name, color, sort_order, updated_at) "
    "SELECT $1, $2, $3, $4, $5, $6 "
    "WHERE EXISTS (SELECT 1 FROM book_groups WHERE account_id = $1 AND id = $2) "
    "OR (SELECT COUNT(*) FROM book_groups WHERE account_id = $1) < $7 "
    "ON CONFLICT (account_id, id) DO UPDATE SET name = excluded.name, color = excluded.color, "
    "sort_order = excluded.sort_order, updated_at = excluded.updated_at "
    "WHERE book_groups.updated_at <= excluded.updated_at";
constexpr const char* kDeleteGroup = "DELETE FROM book_groups WHERE account_id = $1 AND id = $2";

// The column order here is the one contactAt reads by index; changing one without the other shifts
// every field.
constexpr const char* kContacts =
    "SELECT id, device_id, label, password_enc, group_id, notes, last_connected, updated_at FROM "
    "book_contacts "
    "WHERE account_id = $1 ORDER BY updated_at, id";
constexpr const char* kContact =
    "SELECT id, device_id, label, password_enc, group_id, notes, last_connected, updated_at FROM "
    "book_contacts "
    "WHERE account_id = $1 AND id = $2";
// Same shape as kPutGroup: EXISTS lets a known id through at any count, COUNT(*) < $10 admits a
// new id only below the limit, and the final WHERE keeps the stored row when the incoming
// updated_at is smaller, while equal stamps overwrite. With a limit of 10000 and 10000 contacts, a
// new id selects no row and nothing is inserted.
constexpr const char* kPutContact =
    "INSERT INTO book_contacts (account_id, id, device_id, label, password_enc, group_id, notes, "
    "last_connected, "
    "updated_at) "
    "SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9 "
    "WHERE EXISTS (SELECT 1 FROM book_contacts WHERE account_id = $1 AND id = $2) "
    "OR (SELECT COUNT(*) FROM book_contacts WHERE account_id = $1) < $10 "
    "ON CONFLICT (account_id, id) DO UPDATE SET device_id = excluded.device_id, label = excluded.label, "
    "password_enc = excluded.password_enc, group_id = excluded.group_id, notes = excluded.notes, "
    "last_connected = excluded.last_connected, updated_at = excluded.updated_at "
    "WHERE book_contacts.updated_at <= excluded.updated_at";
constexpr const char* kDeleteContact = "DELETE FROM book_contacts WHERE account_id = $1 AND id = $2";

// Rows must hold id, email, password_hash, book_salt, created_at in that order, as the account
// SELECTs give them; a created_at that does not read as an integer becomes 0.
AccountRecord accountAt(const SqlRows& r, size_t i) {
  return AccountRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.integer(i, 4).value_or(0)};
}

BookGroup groupAt(const SqlRows& r, size_t i) {
  return BookGroup{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3).value_or(0),
                   r.integer(i, 4).value_or(0)};
}

BookContact contactAt(const SqlRows& r, size_t i) {
  // group_id and last_connected get no defaults, unlike the other columns, so they can stay absent
  // and encode writes them as null.
  const auto& group = r.rows[i][4];
  return BookContact{r.text(i, 0), r.text(i, 1), r.text(i, 2),    r.text(i, 3),
                     group,        r.text(i, 5), r.integer(i, 6), r.integer(i, 7).value_or(0)};
}

// Each method runs one statement, or two for the puts, on the shared connection and wraps any
// failure with what it was doing.
class SqlAccountStore final : public AccountStore {
 public:
  explicit SqlAccountStore(std::shared_ptr<SqlConnection> db) : db_(std::move(db)) {}

  Result<bool> createAccount(const AccountRecord& a) override {
    auto r = db_->run(kInsertAccount, {a.id, a.email, a.passwordHash, a.bookSalt, a.createdAt});
    if (!r) return wrap("create account", r.error());
    // One changed row means inserted; zero means the e-mail conflict fired.
    return r->changed == 1;
  }

  Result<std::optional<AccountRecord>> accountByEmail(std::string_view email) override {
    auto r = db_->run(kAccountByEmail, {email});
    if (!r) return wrap("find account", r.error());
    // The ON CONFLICT (email) target needs a unique email, so at most one row comes back.
    if (r->empty()) return std::optional<AccountRecord>{};
    return std::optional<AccountRecord>(accountAt(*r, 0));
  }

  Status addToken(const TokenRecord& t) override {
    auto r = db_->run(kInsertToken, {t.tokenHash, t.accountId, t.deviceId, t.createdAt, t.expiresAt});
    if (!r) return wrap("store account token", r.error());
    return {};
  }

  Result<std::optional<AccountRecord>> accountByToken(std::string_view tokenHash, int64_t nowUnix) override {
    auto r = db_->run(kAccountByToken, {tokenHash, nowUnix});
    if (!r) return wrap("check account token", r.error());
    if (r->empty()) return std::optional<AccountRecord>{};
    return std::optional<AccountRecord>(accountAt(*r, 0));
  }

  Status pruneTokens(std::string_view accountId, int64_t nowUnix) override {
    auto r = db_->run(kPruneTokens, {accountId, nowUnix});
    if (!r) return wrap("prune account tokens", r.error());
    return {};
  }

  Result<std::vector<BookGroup>> groups(std::string_view accountId) override {
    auto r = db_->run(kGroups, {accountId});
    if (!r) return wrap("list groups", r.error());
    std::vector<BookGroup> out;
    out.reserve(r->rows.size());
    for (size_t i = 0; i < r->rows.size(); ++i) out.push_back(groupAt(*r, i));
    return out;
  }

  Result<std::vector<BookContact>> contacts(std::string_view accountId) override {
    auto r = db_->run(kContacts, {accountId});
    if (!r) return wrap("list contacts", r.error());
    std::vector<BookContact> out;
    out.reserve(r->rows.size());
    for (size_t i = 0; i < r->rows.size(); ++i) out.push_back(contactAt(*r, i));
    return out;
  }

  Result<std::optional<BookGroup>> putGroup(std::string_view accountId, const BookGroup& g,
                                            int64_t maxItems) override {
    // The put may change nothing, because the stored copy is newer or the account is full, and its
    // result does not say which; the read that follows settles it.
    auto put = db_->run(kPutGroup, {accountId, g.id, g.name, g.color, g.sortOrder, g.updatedAt, maxItems});
    if (!put) return wrap("store group", put.error());
    auto r = db_->run(kGroup, {accountId, g.id});
    if (!r) return wrap("store group", r.error());
    // No row means a new id was refused for lack of room; a row is either this copy or a newer
    // stored one, returned as the current state.
    if (r->empty()) return std::optional<BookGroup>{};
    return std::optional<BookGroup>(groupAt(*r, 0));
  }

  Result<std::optional<BookContact>> putContact(std::string_view accountId, const BookContact& c,
                                                int64_t maxItems) override {
    auto put = db_->run(kPutContact, {accountId, c.id, c.deviceId, c.label, c.passwordEnc, c.groupId, c.notes,
                                      c.lastConnected, c.updatedAt, maxItems});
    if (!put) return wrap("store contact", put.error());
    auto r = db_->run(kContact, {accountId, c.id});
    if (!r) return wrap("store contact", r.error());
    if (r->empty()) return std::optional<BookContact>{};
    return std::optional<BookContact>(contactAt(*r, 0));
  }

  Status deleteGroup(std::string_view accountId, std::string_view id) override {
    // An unknown id deletes nothing, and another account's item with the same id never matches,
    // since account_id is in the WHERE.
    auto r = db_->run(kDeleteGroup, {accountId, id});
    if (!r) return wrap("delete group", r.error());
    return {};
  }

  Status deleteContact(std::string_view accountId, std::string_view id) override {
    auto r = db_->run(kDeleteContact, {accountId, id});
    if (!r) return wrap("delete contact", r.error());
    return {};
  }

 private:
  std::shared_ptr<SqlConnection> db_;
};

}  // namespace

// The store shares the connection and keeps it alive as long as the store lives.
std::unique_ptr<AccountStore> makeAccountStore(std::shared_ptr<SqlConnection> db) {
  return std::make_unique<SqlAccountStore>(std::move(db));
}

}  // namespace velmor::server::account
