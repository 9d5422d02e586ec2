// The configuration handle and the files of the data directory that belong to it:
// "settings.json", "connection.json" and "unattended.hash".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/internal/config/connection_config.h"
#include "app/internal/config/user_settings.h"
#include "app/platform/data_protector.h"
#include "app/platform/user_folders.h"
#include "common/result.h"

namespace velmor::config {

// Built-in server defaults (settings of the build): the default base URL is the list's first entry.
const std::string& defaultServerURL();
const std::vector<std::string>& defaultServerList();

// Where the data directory is when DATA_DIR is not set: "Velmor Remote Desktop" in the user's
// configuration folder.
Result<std::filesystem::path> defaultDataDir(const platform::UserFolders& folders);

class Config {
 public:
  // `serverURL` and `dataDir` as the launch environment gave them (SERVER_URL, DATA_DIR), empty
  // for the defaults. Fails only when the default data directory is needed and cannot be found.
  static Result<std::shared_ptr<Config>> load(
      const std::string& serverURL, const std::filesystem::path& dataDir,
      const platform::UserFolders& folders,
      const std::function<std::shared_ptr<platform::DataProtector>(const std::filesystem::path&)>&
          protectorFor);
  // The same with this system's user folders.
  Config(std::string serverURL, std::filesystem::path dataDir);
  Config(std::string serverURL, std::filesystem::path dataDir,
         std::shared_ptr<platform::DataProtector> protector);

  const std::string& serverURL() const { return serverURL_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // Never fails: missing or broken files give the defaults.
  UserSettings getUserSettings() const;
  Status updateUserSettings(UserSettings s);

  // The signalling servers when "connection.json" names none: the built-in list, or the configured
  // server alone when SERVER_URL points elsewhere.
  std::vector<std::string> defaultSignalingServers() const;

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
