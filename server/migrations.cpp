#include "server/migrations.h"

namespace velmor::server {

namespace {
// Append only: a released migration is never edited, a change is a new version.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE IF NOT EXISTS devices ("
     "device_id TEXT PRIMARY KEY, "
     "token_hash TEXT NOT NULL UNIQUE, "
     "app_version TEXT NOT NULL, "
     "platform TEXT NOT NULL, "
     "created_at BIGINT NOT NULL)"},
    // Accounts sign in with an e-mail (stored normalised) and an Argon2id hash of the password. The book
    // salt is handed to every device of the account, which derives the key that seals saved passwords.
    {2,
     "CREATE TABLE IF NOT EXISTS accounts ("
     "id TEXT PRIMARY KEY, "
     "email TEXT NOT NULL UNIQUE, "
     "password_hash TEXT NOT NULL, "
     "book_salt TEXT NOT NULL, "
     "created_at BIGINT NOT NULL)"},
    // Only the SHA-256 of an account token is kept, as for device tokens.
    {3,
     "CREATE TABLE IF NOT EXISTS account_tokens ("
     "token_hash TEXT PRIMARY KEY, "
     "account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE, "
     "device_id TEXT NOT NULL, "
     "created_at BIGINT NOT NULL, "
     "expires_at BIGINT NOT NULL)"},
    {4, "CREATE INDEX IF NOT EXISTS account_tokens_by_account ON account_tokens (account_id, expires_at)"},
    // Each account's copy of its address book; ids are the devices' own, so they are unique per account only.
    {5,
     "CREATE TABLE IF NOT EXISTS book_groups ("
     "account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE, "
     "id TEXT NOT NULL, "
     "name TEXT NOT NULL, "
     "color TEXT NOT NULL, "
     "sort_order BIGINT NOT NULL, "
     "updated_at BIGINT NOT NULL, "
     "PRIMARY KEY (account_id, id))"},
    {6,
     "CREATE TABLE IF NOT EXISTS book_contacts ("
     "account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE, "
     "id TEXT NOT NULL, "
     "device_id TEXT NOT NULL, "
     "label TEXT NOT NULL, "
     "password_enc TEXT NOT NULL, "
     "group_id TEXT, "
     "notes TEXT NOT NULL, "
     "last_connected BIGINT, "
     "updated_at BIGINT NOT NULL, "
     "PRIMARY KEY (account_id, id))"},
    // Assistant sessions belong to the device that opened them; the description of its machine is kept
    // for every message's prompt.
    {7,
     "CREATE TABLE IF NOT EXISTS ai_sessions ("
     "id TEXT PRIMARY KEY, "
     "device_id TEXT NOT NULL, "
     "os TEXT NOT NULL, "
     "app_version TEXT NOT NULL, "
     "locale TEXT NOT NULL, "
     "system_context TEXT NOT NULL, "
     "created_at BIGINT NOT NULL)"},
    // A session's history in order; screenshots are not kept, only that one came.
    {8,
     "CREATE TABLE IF NOT EXISTS ai_messages ("
     "id TEXT PRIMARY KEY, "
     "session_id TEXT NOT NULL REFERENCES ai_sessions (id) ON DELETE CASCADE, "
     "seq BIGINT NOT NULL, "
     "role TEXT NOT NULL, "
     "content TEXT NOT NULL, "
     "screenshot BIGINT NOT NULL, "
     "tokens BIGINT NOT NULL, "
     "created_at BIGINT NOT NULL)"},
    {9, "CREATE INDEX IF NOT EXISTS ai_messages_by_session ON ai_messages (session_id, seq)"},
    // Credits in tokens per device; a balance may go below zero by the last answer's cost.
    {10,
     "CREATE TABLE IF NOT EXISTS ai_credits ("
     "device_id TEXT PRIMARY KEY, "
     "balance_tokens BIGINT NOT NULL, "
     "updated_at BIGINT NOT NULL)"},
};
}  // namespace

std::span<const Migration> migrations() {
  return kMigrations;
}

}  // namespace velmor::server
