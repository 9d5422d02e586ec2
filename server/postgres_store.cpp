#include "server/postgres_store.h"

#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "server/migrations.h"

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

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string trimmed(const char* msg) {
  std::string s = msg != nullptr ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PostgresStore final : public DeviceStore {
 public:
  explicit PostgresStore(std::unique_ptr<PGconn, ConnCloser> conn) : conn_(std::move(conn)) {}

  Status migrate() override {
    std::lock_guard lock(mu_);
    if (auto r = run(kMigrationLock, {}); !r) return wrap("migrate", r.error());
    Status st = migrateLocked();
    (void)run(kMigrationUnlock, {});
    return st;
  }

  Result<bool> insertDevice(const DeviceRecord& d) override {
    std::lock_guard lock(mu_);
    auto r = run(sql::kInsertDevice,
                 {d.deviceId, d.tokenHash, d.appVersion, d.platform, std::to_string(d.createdAt)});
    if (!r) return wrap("insert device", r.error());
    return std::string_view(PQcmdTuples(r->get())) == "1";
  }

  Result<std::optional<std::string>> tokenHash(std::string_view deviceId) override {
    std::lock_guard lock(mu_);
    return queryText(sql::kTokenHash, deviceId);
  }

  Result<std::optional<std::string>> deviceByTokenHash(std::string_view hash) override {
    std::lock_guard lock(mu_);
    return queryText(sql::kDeviceByTokenHash, hash);
  }

  Result<int> schemaVersion() override {
    std::lock_guard lock(mu_);
    auto r = run(sql::kSchemaVersion, {});
    if (!r) return r.error();
    return std::stoi(PQgetvalue(r->get(), 0, 0));
  }

 private:
  Status migrateLocked() {
    if (auto r = run(sql::kCreateMigrationTable, {}); !r) return wrap("migrate", r.error());
    for (const Migration& m : migrations()) {
      if (auto r = run("BEGIN", {}); !r) return wrap("migrate", r.error());
      auto applied = run(sql::kSchemaVersion, {});
      Status st = applied ? Status{} : Status{applied.error()};
      if (st && std::stoi(PQgetvalue(applied->get(), 0, 0)) < m.version) {
        if (auto r = run(m.sql, {}); !r) st = r.error();
        if (st) {
          if (auto r = run(sql::kRecordMigration, {std::to_string(m.version), std::to_string(nowUnix())});
              !r) {
            st = r.error();
          }
        }
      }
      if (!st) {
        (void)run("ROLLBACK", {});
        return wrap("migrate to version " + std::to_string(m.version), st.error());
      }
      if (auto r = run("COMMIT", {}); !r) return wrap("migrate", r.error());
    }
    return {};
  }

  // Runs one parameterised statement. A connection found broken is reset once and the statement retried,
  // which is safe because every statement here is idempotent on its own (inserts use ON CONFLICT).
  Result<PgResult> run(const char* text, std::initializer_list<std::string_view> params) {
    std::vector<std::string> owned(params.begin(), params.end());
    std::vector<const char*> values;
    values.reserve(owned.size());
    for (const auto& p : owned) values.push_back(p.c_str());
    for (int attempt = 0;; ++attempt) {
      PgResult r(PQexecParams(conn_.get(), text, static_cast<int>(values.size()), nullptr, values.data(),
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

  Result<std::optional<std::string>> queryText(const char* text, std::string_view param) {
    auto r = run(text, {param});
    if (!r) return r.error();
    if (PQntuples(r->get()) == 0) return std::optional<std::string>{};
    return std::optional<std::string>(PQgetvalue(r->get(), 0, 0));
  }

  std::mutex mu_;
  std::unique_ptr<PGconn, ConnCloser> conn_;
};

}  // namespace

Result<std::unique_ptr<DeviceStore>> openPostgresStore(const std::string& url) {
  std::unique_ptr<PGconn, ConnCloser> conn(PQconnectdb(url.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    // The URL may hold a password: only libpq's message is reported.
    return Error{"connect to postgres: " + trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory")};
  }
  // Keep the server's notices (for example "relation already exists, skipping") off our stdout.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::unique_ptr<DeviceStore>(std::make_unique<PostgresStore>(std::move(conn)));
}

}  // namespace velmor::server
