// The user's preferences ("settings.json"), also the record exchanged with the UI.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::config {

struct UserSettings {
  bool soundEnabled = true;
  bool soundIncoming = true;
  bool soundChatMessage = true;
  bool soundSessionEnd = false;
  int64_t soundVolume = 80;
  bool autostartEnabled = false;
  bool startMinimized = false;
  bool minimizeToTray = true;
  bool startOnLastScreen = false;
  int64_t bandwidthLimitKbps = 0;
  bool preferIPv6 = false;
  std::string customStun;
  std::string customTurn;
  std::string customTurnUser;
  std::string customTurnPassword;      // clear in memory; protected at rest
  bool unattendedPasswordSet = false;  // computed on every read
  bool requireConfirmation = false;
  bool lockOnIdle = false;
  int64_t lockIdleMinutes = 15;
  bool notifyIncoming = true;
  bool notifyChat = true;
  bool notifyFileComplete = true;
  bool notifyUpdates = true;
  bool emailNotifications = false;
  bool emailOnUnattended = false;
  int64_t adCacheLimitMb = 500;
  int64_t sessionHistoryDays = 90;
  int64_t chatHistoryDays = 90;
  bool autoBackupBook = false;

  // Kept in memory only: never written to the file, never sent to the UI.
  std::string unattendedPasswordHash;

  bool operator==(const UserSettings&) const = default;
};

// All keys in file order; `customTurnPassword` holds whatever text is given (the caller protects it).
nlohmann::ordered_json toJson(const UserSettings& s);
// Reads the keys present over the defaults; false (and the defaults) when a value has the wrong type.
bool fromJson(const nlohmann::json& j, UserSettings& out);

}  // namespace velmor::config
