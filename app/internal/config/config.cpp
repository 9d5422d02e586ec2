/*
 * Resolves the server URL and data directory, and reads and writes the data directory's files:
 * user settings, the connection record and the unattended-password hash. The data protector seals
 * the TURN password on save and reveals it on read; a stored value that cannot be revealed
 * survives saves that bring no new password. One mutex serializes writes, and reads fall back to
 * defaults instead of failing.
 */
#include "app/internal/config/config.h"

#include <cstdlib>
#include <sstream>

#include "common/files.h"
#include "common/log.h"

#ifndef VELMOR_DEFAULT_SERVER_URLS
// A build can define its own comma-separated list; defaultServerList splits it once and skips
// empty items.
#define VELMOR_DEFAULT_SERVER_URLS "https://rv1.velmor.ai,https://rv2.velmor.ai,https://rv3.velmor.ai"
#endif

namespace velmor::config {
namespace {

constexpr const char* kDataDirName = "Velmor Remote Desktop";
constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kConnectionFile = "connection.json";
constexpr const char* kUnattendedFile = "unattended.hash";

// The stored TURN password when it is protected data that does not unprotect: it stays on disk as
// it is (the key may come back), and a save that brings no new password keeps it.
std::optional<std::string> unreadableTurnPassword(platform::DataProtector& protector,
                                                  const std::filesystem::path& settingsFile) {
  // Any read or parse failure, or an empty stored password, leaves nothing to keep.
  auto text = files::read(settingsFile);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  UserSettings stored;
  if (j.is_discarded() || !fromJson(j, stored) || stored.customTurnPassword.empty()) return std::nullopt;
  // Only a value that fails to reveal is kept; a readable one is not, so a save with an empty
  // password clears it.
  if (platform::revealStored(protector, stored.customTurnPassword)) return std::nullopt;
  return stored.customTurnPassword;
}

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  // On an all-whitespace string this erases everything, and the second erase then gets npos + 1 =
  // 0, which removes nothing more.
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

}  // namespace

const std::vector<std::string>& defaultServerList() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::stringstream ss(VELMOR_DEFAULT_SERVER_URLS);
    for (std::string item; std::getline(ss, item, ',');) {
      if (!item.empty()) out.push_back(item);
    }
    return out;
  }();
  return list;
}

const std::string& defaultServerURL() {
  return defaultServerList().front();
}

Result<std::filesystem::path> defaultDataDir(const platform::UserFolders& folders) {
  auto config = folders.configDir();
  if (!config) return config.error();
  return *config / kDataDirName;
}

Config::Config(std::string serverURL, std::filesystem::path dataDir)
    : serverURL_(std::move(serverURL)),
      dataDir_(std::move(dataDir)),
      protector_(platform::makeDataProtector(dataDir_)) {}

Config::Config(std::string serverURL, std::filesystem::path dataDir,
               std::shared_ptr<platform::DataProtector> protector)
    : serverURL_(std::move(serverURL)), dataDir_(std::move(dataDir)), protector_(std::move(protector)) {}

Result<std::shared_ptr<Config>> Config::load(
    const std::string& serverURL, const std::filesystem::path& dataDir, const platform::UserFolders& folders,
    const std::function<std::shared_ptr<platform::DataProtector>(const std::filesystem::path&)>&
        protectorFor) {
  std::filesystem::path dir = dataDir;
  // An empty dataDir means none was given, so the user's configuration folder decides.
  if (dir.empty()) {
    auto def = defaultDataDir(folders);
    if (!def) return def.error();
    dir = *def;
  }
  std::string server = serverURL.empty() ? defaultServerURL() : serverURL;
  // A protector factory from the caller wins; without one the platform protector is made for the
  // chosen directory.
  auto protector = protectorFor ? protectorFor(dir) : platform::makeDataProtector(dir);
  return std::make_shared<Config>(std::move(server), std::move(dir), std::move(protector));
}

UserSettings Config::getUserSettings() const {
  UserSettings s;
  // Parsing into a separate object means only a complete parse replaces the defaults.
  if (auto text = files::read(dataDir_ / kSettingsFile); text.ok()) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    UserSettings parsed;
    if (!j.is_discarded() && fromJson(j, parsed)) s = std::move(parsed);
  }
  if (auto clear = platform::revealStored(*protector_, s.customTurnPassword)) {
    s.customTurnPassword = std::move(*clear);
  } else {
    // Never handed on as the password: the ciphertext would only fail at the TURN server.
    log::error("read settings", {{"err", "customTurnPassword: " + clear.errorText()}});
    s.customTurnPassword.clear();
  }
  s.unattendedPasswordHash = getUnattendedPasswordHash();
  s.unattendedPasswordSet = !s.unattendedPasswordHash.empty();
  return s;
}

Status Config::updateUserSettings(UserSettings s) {
  std::lock_guard lock(saveMu_);
  if (auto st = files::mkdirPrivate(dataDir_); !st) return wrap("mkdir", st.error());
  // The hash lives only in unattended.hash, so it is stripped before settings.json is written.
  s.unattendedPasswordHash.clear();
  const auto path = dataDir_ / kSettingsFile;
  // A new password is sealed before it reaches disk; an empty one defers to the kept unrevealable
  // value.
  if (!s.customTurnPassword.empty()) {
    auto sealed = protector_->protect(s.customTurnPassword);
    if (!sealed) return wrap("marshal settings", sealed.error());
    s.customTurnPassword = *sealed;
  } else if (auto kept = unreadableTurnPassword(*protector_, path)) {
    s.customTurnPassword = std::move(*kept);
  }
  const std::string bytes = toJson(s).dump(2);
  // Written to a sibling .tmp file and renamed over the target, so a failed write leaves the
  // previous settings.json in place.
  const auto tmp = std::filesystem::path(path.string() + ".tmp");
  if (auto st = files::writePrivate(tmp, bytes); !st) return wrap("write settings", st.error());
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Error{"rename " + tmp.string() + " " + path.string() + ": " + ec.message()};
  return {};
}

std::vector<std::string> Config::defaultSignalingServers() const {
  auto bare = [](std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
  };
  // A device pointed at a server of its own signals there: the built-in servers would neither know
  // it nor be trusted with the token that server issued.
  if (bare(serverURL_) != bare(defaultServerURL())) return {serverURL_};
  return defaultServerList();
}

std::pair<ConnectionConfig, std::optional<Error>> Config::loadConnectionConfig() const {
  // The fallback returned with every error as well as for a missing file.
  ConnectionConfig defaults{.mode = "auto", .mainUrl = serverURL_, .serverUrls = defaultSignalingServers()};
  bool notFound = false;
  auto text = files::read(dataDir_ / kConnectionFile, &notFound);
  if (!text) {
    // A missing file is not an error.
    if (notFound) return {defaults, std::nullopt};
    return {defaults, wrap("read connection config", text.error())};
  }
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return {defaults, Error{"parse connection config: invalid JSON"}};
  ConnectionConfig c;
  std::string err;
  if (!fromJson(j, c, &err)) return {defaults, Error{"parse connection config: " + err}};
  // Fills gaps: a main URL with no list becomes a one-item list, and an empty main URL takes the
  // list's first entry; {mainUrl: A} gives serverUrls [A], while {serverUrls: [B, C]} gives
  // mainUrl B.
  if (c.serverUrls.empty())
    c.serverUrls = c.mainUrl.empty() ? defaultSignalingServers() : std::vector{c.mainUrl};
  if (c.mainUrl.empty()) c.mainUrl = c.serverUrls.front();
  return {c, std::nullopt};
}

Status Config::saveConnectionConfig(const ConnectionConfig& c) {
  std::lock_guard lock(saveMu_);
  if (auto st = files::mkdirPrivate(dataDir_); !st) return wrap("mkdir", st.error());
  return files::writePrivate(dataDir_ / kConnectionFile, toJson(c).dump(2));
}

std::string Config::getUnattendedPasswordHash() const {
  auto text = files::read(dataDir_ / kUnattendedFile);
  // Surrounding whitespace such as a trailing newline is trimmed; any read failure counts as no
  // hash.
  return text ? trim(*text) : std::string();
}

Status Config::setUnattendedPassword(const std::string& hash) {
  std::lock_guard lock(saveMu_);
  const auto path = dataDir_ / kUnattendedFile;
  if (hash.empty()) {
    std::error_code ec;
    // This overload of remove returns false without an error for a missing file, so clearing twice
    // succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return Error{"remove " + path.string() + ": " + ec.message()};
    return {};
  }
  // The directory is created only when there is a hash to write.
  if (auto st = files::mkdirPrivate(dataDir_); !st) return wrap("mkdir", st.error());
  return files::writePrivate(path, hash);
}

}  // namespace velmor::config
