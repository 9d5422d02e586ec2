// Persistent record of registered devices, on SQLite (default) or PostgreSQL with one schema
// (migrations.h). Safe to call from several threads; calls block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/sql_connection.h"

namespace velmor::server {

struct DeviceRecord {
  std::string deviceId;
  std::string tokenHash;  // SHA-256 of the device token, lowercase hex; the token itself is never stored
  std::string appVersion;
  std::string platform;
  int64_t createdAt = 0;  // Unix seconds
};

class DeviceStore {
 public:
  virtual ~DeviceStore() = default;
  DeviceStore() = default;
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  // Brings the schema up to the newest migration; safe to run on every start.
  virtual Status migrate() = 0;
  // Adds a device. Returns false, storing nothing, when the device ID is already taken.
  virtual Result<bool> insertDevice(const DeviceRecord& device) = 0;
  // The stored token hash of a device, or nothing for an unknown device.
  virtual Result<std::optional<std::string>> tokenHash(std::string_view deviceId) = 0;
  // The device whose token has this hash, or nothing.
  virtual Result<std::optional<std::string>> deviceByTokenHash(std::string_view tokenHash) = 0;
  // Highest migration applied; for operators and tests.
  virtual Result<int> schemaVersion() = 0;
};

// The device store on an open connection of either kind.
std::unique_ptr<DeviceStore> makeDeviceStore(std::shared_ptr<SqlConnection> db);

}  // namespace velmor::server
