// SqlConnection on one PostgreSQL connection (libpq), serialised by a mutex and re-established when lost.
#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "server/migrations.h"
#include "server/sql_connection.h"

namespace velmor::server {
namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

// Arbitrary key of the advisory lock that keeps two starting servers from migrating at the same time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(7426501)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(7426501)";
// Type OIDs of int8 and text (pg_type.h, stable across releases).
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string trimmed(const char* msg) {
  std::string s = msg != nullptr ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(std::unique_ptr<PGconn, ConnCloser> conn) : conn_(std::move(conn)) {}

  Result<SqlRows> run(const char* text, std::initializer_list<SqlParam> params) override {
    std::lock_guard lock(mu_);
    auto r = exec(text, params);
    if (!r) return r.error();
    SqlRows out;
    PGresult* res = r->get();
    const int rows = PQntuples(res);
    const int cols = PQnfields(res);
    out.rows.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      auto& row = out.rows.emplace_back();
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, i, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(res, i, c), static_cast<size_t>(PQgetlength(res, i, c))));
        }
      }
    }
    const char* tuples = PQcmdTuples(res);
    out.changed = (tuples != nullptr && *tuples != '\0') ? std::stoll(tuples) : 0;
    return out;
  }

  Status migrate() override {
    std::lock_guard lock(mu_);
    if (auto r = exec(kMigrationLock, {}); !r) return wrap("migrate", r.error());
    Status st = migrateLocked();
    (void)exec(kMigrationUnlock, {});
    return st;
  }

  Result<int> schemaVersion() override {
    std::lock_guard lock(mu_);
    auto r = exec(sql::kSchemaVersion, {});
    if (!r) return wrap("schema version", r.error());
    return std::stoi(PQgetvalue(r->get(), 0, 0));
  }

  const char* backend() const override { return "postgres"; }

 private:
  Status migrateLocked() {
    if (auto r = exec(sql::kCreateMigrationTable, {}); !r) return wrap("migrate", r.error());
    for (const Migration& m : migrations()) {
      if (auto r = exec("BEGIN", {}); !r) return wrap("migrate", r.error());
      auto applied = exec(sql::kSchemaVersion, {});
      Status st = applied ? Status{} : Status{applied.error()};
      if (st && std::stoi(PQgetvalue(applied->get(), 0, 0)) < m.version) {
        if (auto r = exec(m.sql, {}); !r) st = r.error();
        if (st) {
          if (auto r = exec(sql::kRecordMigration, {m.version, nowUnix()}); !r) st = r.error();
        }
      }
      if (!st) {
        (void)exec("ROLLBACK", {});
        return wrap("migrate to version " + std::to_string(m.version), st.error());
      }
      if (auto r = exec("COMMIT", {}); !r) return wrap("migrate", r.error());
    }
    return {};
  }

  // Runs one parameterised statement. A connection found broken is reset once and the statement retried,
  // which is safe because every statement here is idempotent on its own (inserts use ON CONFLICT, and an
  // upsert that already applied applies again to the same row).
  Result<PgResult> exec(const char* text, std::initializer_list<SqlParam> params) {
    std::vector<std::string> owned;
    owned.reserve(params.size());
    std::vector<const char*> values;
    std::vector<Oid> types;
    for (const SqlParam& p : params) {
      types.push_back(p.kind() == SqlParam::Kind::kInteger ? kInt8Oid : kTextOid);
      if (p.null()) {
        owned.emplace_back();
      } else if (p.kind() == SqlParam::Kind::kInteger) {
        owned.push_back(std::to_string(p.integer()));
      } else {
        owned.emplace_back(p.text());
      }
    }
    size_t i = 0;
    for (const SqlParam& p : params) {
      values.push_back(p.null() ? nullptr : owned[i].c_str());
      ++i;
    }
    for (int attempt = 0;; ++attempt) {
      PgResult r(PQexecParams(conn_.get(), text, static_cast<int>(values.size()), types.data(), values.data(),
                              nullptr, nullptr, 0));
      const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
      if (PQstatus(conn_.get()) == CONNECTION_BAD && attempt == 0) {
        PQreset(conn_.get());
        if (PQstatus(conn_.get()) == CONNECTION_OK) continue;
      }
      return Error{trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get()))};
    }
  }

  std::mutex mu_;
  std::unique_ptr<PGconn, ConnCloser> conn_;
};

}  // namespace

Result<std::shared_ptr<SqlConnection>> openPostgresConnection(const std::string& url) {
  std::unique_ptr<PGconn, ConnCloser> conn(PQconnectdb(url.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    // The URL may hold a password: only libpq's message is reported.
    return Error{"connect to postgres: " + trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory")};
  }
  // Keep the server's notices (for example "relation already exists, skipping") off our stdout.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::shared_ptr<SqlConnection>(std::make_shared<PostgresConnection>(std::move(conn)));
}

}  // namespace velmor::server
