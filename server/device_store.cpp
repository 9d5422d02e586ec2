/*
 * Implements DeviceStore with one SQL-backed class over a shared SqlConnection. Each method runs a
 * statement from migrations.h and reduces the result to the value the interface returns.
 */
#include "server/device_store.h"

#include "server/migrations.h"

namespace velmor::server {
namespace {

// The same statements serve SQLite and PostgreSQL; the connection hides which one it is.
class SqlDeviceStore final : public DeviceStore {
 public:
  explicit SqlDeviceStore(std::shared_ptr<SqlConnection> db) : db_(std::move(db)) {}

  Status migrate() override { return db_->migrate(); }

  Result<bool> insertDevice(const DeviceRecord& d) override {
    auto r = db_->run(sql::kInsertDevice, {d.deviceId, d.tokenHash, d.appVersion, d.platform, d.createdAt});
    if (!r) return wrap("insert device", r.error());
    // Success means exactly one changed row. By the DeviceStore contract, false here is the "ID
    // already taken" answer that makes registerDevice draw again.
    return r->changed == 1;
  }

  Result<std::optional<std::string>> tokenHash(std::string_view deviceId) override {
    return firstText(sql::kTokenHash, deviceId);
  }

  Result<std::optional<std::string>> deviceByTokenHash(std::string_view hash) override {
    return firstText(sql::kDeviceByTokenHash, hash);
  }

  Result<int> schemaVersion() override { return db_->schemaVersion(); }

 private:
  // Text of the first column of the first row. No rows gives an empty optional, later rows are
  // ignored, and errors are passed on unwrapped for the caller to label.
  Result<std::optional<std::string>> firstText(const char* text, std::string_view param) {
    auto r = db_->run(text, {param});
    if (!r) return r.error();
    if (r->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(r->text(0, 0));
  }

  std::shared_ptr<SqlConnection> db_;
};

}  // namespace

std::unique_ptr<DeviceStore> makeDeviceStore(std::shared_ptr<SqlConnection> db) {
  return std::make_unique<SqlDeviceStore>(std::move(db));
}

}  // namespace velmor::server
