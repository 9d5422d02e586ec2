// One database connection that runs the same parameterised statements on SQLite and on PostgreSQL, so
// each store is written once over it. Statements use PostgreSQL's $1, $2... parameters, which SQLite
// also binds (by name here, so a statement may use them out of order or more than once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmor::server {

// A bound value. Its kind is told to PostgreSQL, which otherwise guesses text where a statement gives
// it no column to infer from (a SELECT list, a comparison with an expression).
class SqlParam {
 public:
  enum class Kind { kText, kInteger };

  SqlParam(std::string_view text) : kind_(Kind::kText), text_(text) {}    // NOLINT
  SqlParam(const std::string& text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  SqlParam(const char* text) : kind_(Kind::kText), text_(text) {}         // NOLINT
  SqlParam(int64_t v) : kind_(Kind::kInteger), integer_(v) {}             // NOLINT
  SqlParam(int v) : kind_(Kind::kInteger), integer_(v) {}                 // NOLINT
  SqlParam(const std::optional<std::string>& text)                        // NOLINT
      : kind_(Kind::kText), null_(!text), text_(text ? std::string_view(*text) : std::string_view{}) {}
  SqlParam(std::optional<int64_t> v) : kind_(Kind::kInteger), null_(!v), integer_(v.value_or(0)) {}  // NOLINT

  Kind kind() const { return kind_; }
  bool null() const { return null_; }
  std::string_view text() const { return text_; }
  int64_t integer() const { return integer_; }

 private:
  Kind kind_;
  bool null_ = false;
  std::string_view text_;  // the caller's text lives until the statement has run
  int64_t integer_ = 0;
};

// Rows as text cells (NULL as nothing), and how many rows a write touched.
struct SqlRows {
  std::vector<std::vector<std::optional<std::string>>> rows;
  int64_t changed = 0;

  bool empty() const { return rows.empty(); }
  // Cell as text; "" for NULL.
  const std::string& text(size_t row, size_t col) const;
  // Cell as an integer; nothing for NULL or text that is no integer.
  std::optional<int64_t> integer(size_t row, size_t col) const;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  SqlConnection() = default;
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Runs one statement; safe from several threads (calls are serialised). Errors carry the database's
  // own text.
  virtual Result<SqlRows> run(const char* sql, std::initializer_list<SqlParam> params) = 0;
  // Applies the migrations not yet applied (migrations.h), each in its own transaction; safe to run on
  // every start, also by two servers at once.
  virtual Status migrate() = 0;
  // Highest migration applied.
  virtual Result<int> schemaVersion() = 0;
  // "sqlite" or "postgres", for logs.
  virtual const char* backend() const = 0;
};

// Opens (creating when missing) a SQLite file in WAL mode.
Result<std::shared_ptr<SqlConnection>> openSqliteConnection(const std::filesystem::path& file);
// Connects to a postgres:// or postgresql:// URL; a lost connection is re-established once per call.
Result<std::shared_ptr<SqlConnection>> openPostgresConnection(const std::string& url);

}  // namespace velmor::server
