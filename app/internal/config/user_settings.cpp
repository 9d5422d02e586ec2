/*
 * Converts UserSettings to and from JSON by running one `visit` list over the fields. With a
 * Writer, each field becomes a key of an ordered object. With a FieldReader, each key that is
 * present is read into the field. Reading fills a freshly built UserSettings, so absent keys keep
 * their defaults. `out` changes only when no value had the wrong type.
 */
#include "app/internal/config/user_settings.h"

#include "common/json_fields.h"

namespace velmor::config {
namespace {

// One list drives both directions so the key order and the set of keys cannot drift apart.
template <class S, class V>
void visit(S& s, V&& v) {
  v.boolean("soundEnabled", s.soundEnabled);
  v.boolean("soundIncoming", s.soundIncoming);
  v.boolean("soundChatMessage", s.soundChatMessage);
  v.boolean("soundSessionEnd", s.soundSessionEnd);
  v.integer("soundVolume", s.soundVolume);
  v.boolean("autostartEnabled", s.autostartEnabled);
  v.boolean("startMinimized", s.startMinimized);
  v.boolean("minimizeToTray", s.minimizeToTray);
  v.boolean("startOnLastScreen", s.startOnLastScreen);
  v.integer("bandwidthLimitKbps", s.bandwidthLimitKbps);
  v.boolean("preferIPv6", s.preferIPv6);
  v.text("customStun", s.customStun);
  v.text("customTurn", s.customTurn);
  v.text("customTurnUser", s.customTurnUser);
  v.text("customTurnPassword", s.customTurnPassword);
  v.boolean("unattendedPasswordSet", s.unattendedPasswordSet);
  v.boolean("requireConfirmation", s.requireConfirmation);
  v.boolean("lockOnIdle", s.lockOnIdle);
  v.integer("lockIdleMinutes", s.lockIdleMinutes);
  v.boolean("notifyIncoming", s.notifyIncoming);
  v.boolean("notifyChat", s.notifyChat);
  v.boolean("notifyFileComplete", s.notifyFileComplete);
  v.boolean("notifyUpdates", s.notifyUpdates);
  v.boolean("emailNotifications", s.emailNotifications);
  v.boolean("emailOnUnattended", s.emailOnUnattended);
  v.integer("adCacheLimitMb", s.adCacheLimitMb);
  v.integer("sessionHistoryDays", s.sessionHistoryDays);
  v.integer("chatHistoryDays", s.chatHistoryDays);
  v.boolean("autoBackupBook", s.autoBackupBook);
}

// Writer has the same member names as FieldReader, so `visit` accepts either one. It holds a
// reference to the object being filled, so each call writes straight into the caller's JSON.
struct Writer {
  nlohmann::ordered_json& j;
  void boolean(const char* k, bool v) { j[k] = v; }
  void integer(const char* k, int64_t v) { j[k] = v; }
  void text(const char* k, const std::string& v) { j[k] = v; }
};

}  // namespace

nlohmann::ordered_json toJson(const UserSettings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  visit(s, Writer{j});
  return j;
}

bool fromJson(const nlohmann::json& j, UserSettings& out) {
  UserSettings s;
  json::FieldReader r(j, json::KeyMatch::kFoldCase);
  visit(s, r);
  if (!r.ok()) return false;
  // The hash is kept in memory only and has no key in `visit`, so a record that has just been read
  // carries none.
  s.unattendedPasswordHash.clear();
  out = std::move(s);
  return true;
}

}  // namespace velmor::config
