// The configuration handle and the files of the data directory that belong to it:
// "settings.json", "connection.json" and "unattended.hash".
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/internal/config/connection_config.h"
#include "app/internal/config/user_settings.h"
#include "app/platform/data_protector.h"
#include "common/result.h"

namespace velmor::config {

// Built-in server defaults (settings of the build): the default base URL is the list's first entry.
const std::string& defaultServerURL();
const std::vector<std::string>& defaultServerList();

// Where the data directory is when DATA_DIR is not set.
Result<std::filesystem::path> defaultDataDir();

class Config {
 public:
  // Reads SERVER_URL and DATA_DIR afresh. Fails only when the default data directory cannot be
  // determined (also when DATA_DIR is set).
  static Result<std::shared_ptr<Config>> load();
  Config(std::string serverURL, std::filesystem::path dataDir);

  const std::string& serverURL() const { return serverURL_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // Never fails: missing or broken files give the defaults.
  UserSettings getUserSettings() const;
  Status updateUserSettings(UserSettings s);

  // The record and, for read or parse failures, the error alongside the default record.
  std::pair<ConnectionConfig, std::optional<Error>> loadConnectionConfig() const;
  Status saveConnectionConfig(const ConnectionConfig& c);

  std::string getUnattendedPasswordHash() const;
  // Writes the hash, or removes the file for an empty hash (a missing file is no error).
  Status setUnattendedPassword(const std::string& hash);

  platform::DataProtector& protector() const { return *protector_; }

 private:
  std::string serverURL_;
  std::filesystem::path dataDir_;
  std::shared_ptr<platform::DataProtector> protector_;
  std::mutex saveMu_;  // two saves never write the same file at once; the later save wins
};

}  // namespace velmor::config
