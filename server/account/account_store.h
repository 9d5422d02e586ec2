// Accounts, their tokens and their address books, on the server's database (SQLite or PostgreSQL, one
// schema: migrations.h). Every book call is scoped to one account: the same item id in two accounts is
// two items. Safe to call from several threads; calls block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/account/book_item.h"
#include "server/sql_connection.h"

namespace velmor::server::account {

struct AccountRecord {
  std::string id;
  std::string email;  // normalised
  std::string passwordHash;
  std::string bookSalt;  // Base64
  int64_t createdAt = 0;
};

struct TokenRecord {
  std::string tokenHash;
  std::string accountId;
  std::string deviceId;  // as the signing-in device gave it, for operators; may be empty
  int64_t createdAt = 0;
  int64_t expiresAt = 0;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;
  AccountStore() = default;
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // False, storing nothing, when the e-mail already has an account.
  virtual Result<bool> createAccount(const AccountRecord& account) = 0;
  virtual Result<std::optional<AccountRecord>> accountByEmail(std::string_view email) = 0;
  virtual Status addToken(const TokenRecord& token) = 0;
  // The account of a token that has not expired at `nowUnix`.
  virtual Result<std::optional<AccountRecord>> accountByToken(std::string_view tokenHash,
                                                              int64_t nowUnix) = 0;
  // Forgets the account's tokens that expired at or before `nowUnix`.
  virtual Status pruneTokens(std::string_view accountId, int64_t nowUnix) = 0;

  // Ordered by updatedAt, then id.
  virtual Result<std::vector<BookGroup>> groups(std::string_view accountId) = 0;
  virtual Result<std::vector<BookContact>> contacts(std::string_view accountId) = 0;
  // Stores the item unless the stored copy is newer (a greater updatedAt); returns the item as stored
  // afterwards. Nothing, storing nothing, when the item is new and the account holds `maxItems` of its
  // kind already.
  virtual Result<std::optional<BookGroup>> putGroup(std::string_view accountId, const BookGroup& g,
                                                    int64_t maxItems) = 0;
  virtual Result<std::optional<BookContact>> putContact(std::string_view accountId, const BookContact& c,
                                                        int64_t maxItems) = 0;
  // No error for an id that is not there.
  virtual Status deleteGroup(std::string_view accountId, std::string_view id) = 0;
  virtual Status deleteContact(std::string_view accountId, std::string_view id) = 0;
};

// The store on the server's connection, migrated already (the device store migrates it too).
std::unique_ptr<AccountStore> makeAccountStore(std::shared_ptr<SqlConnection> db);

}  // namespace velmor::server::account
