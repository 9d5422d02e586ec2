// AiStore in statements that run unchanged on SQLite and PostgreSQL.
#include <algorithm>

#include "server/ai/ai_store.h"

namespace velmor::server::ai {
namespace {

// Placeholders are numbered $1, $2 and so on, and each statement's argument list gives them in
// that order.
constexpr const char* kInsertSession =
    "INSERT INTO ai_sessions (id, device_id, os, app_version, locale, system_context, created_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7)";
// The column order matches the AiSession fields built in session().
constexpr const char* kSession =
    "SELECT id, device_id, os, app_version, locale, system_context, created_at FROM ai_sessions WHERE id = "
    "$1";
// The next position in the session is taken in the insert itself; an aggregate without GROUP BY gives
// one row even for an empty session.
constexpr const char* kInsertMessage =
    "INSERT INTO ai_messages (id, session_id, seq, role, content, screenshot, tokens, created_at) "
    "SELECT $1, $2, COALESCE(MAX(seq), 0) + 1, $3, $4, $5, $6, $7 FROM ai_messages WHERE session_id = $2";
// Newest first, so LIMIT keeps the latest messages; history() reverses them afterwards.
constexpr const char* kHistory =
    "SELECT id, role, content, screenshot, tokens FROM ai_messages WHERE session_id = $1 "
    "ORDER BY seq DESC LIMIT $2";
// Creates a device's row with the starting balance only when it has none; an existing balance is
// left as it is.
constexpr const char* kInsertBalance =
    "INSERT INTO ai_credits (device_id, balance_tokens, updated_at) VALUES ($1, $2, $3) "
    "ON CONFLICT (device_id) DO NOTHING";
constexpr const char* kBalance = "SELECT balance_tokens FROM ai_credits WHERE device_id = $1";
// One statement, so two charges at once cannot both read the old balance.
constexpr const char* kAddCredits =
    "INSERT INTO ai_credits (device_id, balance_tokens, updated_at) VALUES ($1, $2, $4) "
    "ON CONFLICT (device_id) DO UPDATE SET balance_tokens = ai_credits.balance_tokens + $3, "
    "updated_at = $4 RETURNING balance_tokens";
constexpr const char* kDeviceExists = "SELECT 1 FROM devices WHERE device_id = $1";

class SqlAiStore final : public AiStore {
 public:
  explicit SqlAiStore(std::shared_ptr<SqlConnection> db) : db_(std::move(db)) {}

  Status createSession(const AiSession& s) override {
    auto r = db_->run(kInsertSession,
                      {s.id, s.deviceId, s.os, s.appVersion, s.locale, s.systemContext, s.createdAt});
    if (!r) return wrap("create assistant session", r.error());
    return {};
  }

  Result<std::optional<AiSession>> session(std::string_view id) override {
    auto r = db_->run(kSession, {id});
    if (!r) return wrap("find assistant session", r.error());
    // A missing session is an empty result, not an error.
    if (r->empty()) return std::optional<AiSession>{};
    return std::optional<AiSession>(AiSession{r->text(0, 0), r->text(0, 1), r->text(0, 2), r->text(0, 3),
                                              r->text(0, 4), r->text(0, 5), r->integer(0, 6).value_or(0)});
  }

  Status addMessage(std::string_view sessionId, const AiMessage& m, int64_t nowUnix) override {
    // The screenshot flag is written as 1 or 0 and read back in history() as any nonzero integer.
    auto r = db_->run(kInsertMessage,
                      {m.id, sessionId, m.role, m.content, m.screenshot ? 1 : 0, m.tokens, nowUnix});
    if (!r) return wrap("store assistant message", r.error());
    return {};
  }

  Result<std::vector<AiMessage>> history(std::string_view sessionId, int64_t limit) override {
    auto r = db_->run(kHistory, {sessionId, limit});
    if (!r) return wrap("read assistant history", r.error());
    std::vector<AiMessage> out;
    out.reserve(r->rows.size());
    for (size_t i = 0; i < r->rows.size(); ++i) {
      out.push_back(AiMessage{r->text(i, 0), r->text(i, 1), r->text(i, 2), r->integer(i, 3).value_or(0) != 0,
                              r->integer(i, 4).value_or(0)});
    }
    // Puts the newest-first rows in oldest-first order, which trimHistory and the prompt expect.
    std::reverse(out.begin(), out.end());
    return out;
  }

  Result<int64_t> balance(std::string_view deviceId, int64_t initial) override {
    // Makes sure the row exists before reading it, with updated_at left at 0 because nothing has
    // changed yet.
    if (auto r = db_->run(kInsertBalance, {deviceId, initial, int64_t{0}}); !r) {
      return wrap("read credit balance", r.error());
    }
    auto r = db_->run(kBalance, {deviceId});
    if (!r) return wrap("read credit balance", r.error());
    // The insert just before should have made the row, so its absence is reported as an error
    // instead of a zero balance.
    if (r->empty()) return Error{"read credit balance: no row for the device"};
    // A NULL balance reads as 0.
    return r->integer(0, 0).value_or(0);
  }

  Result<int64_t> addCredits(std::string_view deviceId, int64_t tokens, int64_t initial,
                             int64_t nowUnix) override {
    // For a device without a row the insert stores initial + tokens; otherwise only tokens is
    // added. With initial 1000, a first charge of 300 stores 700, and a second charge of 300 turns
    // that into 400.
    auto r = db_->run(kAddCredits, {deviceId, initial + tokens, tokens, nowUnix});
    if (!r) return wrap("change credit balance", r.error());
    // RETURNING gives the balance after the change, which is what the caller receives.
    if (r->empty()) return Error{"change credit balance: no row returned"};
    return r->integer(0, 0).value_or(0);
  }

  Result<bool> deviceExists(std::string_view deviceId) override {
    auto r = db_->run(kDeviceExists, {deviceId});
    if (!r) return wrap("find device", r.error());
    // Any row at all means the device is registered.
    return !r->empty();
  }

 private:
  std::shared_ptr<SqlConnection> db_;
};

}  // namespace

// The store shares ownership of the connection with the other holders of the pointer.
std::unique_ptr<AiStore> makeAiStore(std::shared_ptr<SqlConnection> db) {
  return std::make_unique<SqlAiStore>(std::move(db));
}

}  // namespace velmor::server::ai
