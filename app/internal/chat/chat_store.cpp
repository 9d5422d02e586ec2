#include "app/internal/chat/chat_store.h"

#include "common/json_fields.h"
#include "common/json_parse.h"
#include "proto/device_id.h"

namespace velmor::chat {

nlohmann::ordered_json toJson(const Message& m) {
  return {{"id", m.id},
          {"peerDeviceID", m.peerDeviceId},
          {"fromDeviceID", m.fromDeviceId},
          {"text", m.text},
          {"ts", m.ts}};
}

Result<Message> decodeMessage(std::string_view text) {
  auto j = json::parseLimited(text);
  if (j.is_discarded() || !j.is_object()) return Error{"invalid chat message"};
  Message m;
  json::FieldReader r(j);
  r.text("id", m.id);
  r.text("peerDeviceID", m.peerDeviceId);
  r.text("fromDeviceID", m.fromDeviceId);
  r.text("text", m.text);
  r.integer("ts", m.ts);
  if (!r.ok()) return Error{"invalid chat message"};
  return m;
}

Status Store::save(const Message& m) {
  auto r = db_->exec(
      "INSERT OR REPLACE INTO chat_messages (id, peer_device_id, from_device_id, text, ts) VALUES (?, ?, ?, "
      "?, ?)",
      {m.id, m.peerDeviceId, m.fromDeviceId, m.text, m.ts});
  if (!r) return r.error();
  return {};
}

Result<std::vector<Message>> Store::history(const std::string& peerDeviceId, int64_t limit) {
  std::vector<Message> out;
  // A conversation is both directions: what went to the peer, stored under its ID, and what came
  // from it, stored under ours with the peer as sender. IDs are compared without their dashes or
  // spaces, however the UI or the session wrote them.
  const std::string peer = proto::normalizeDeviceId(peerDeviceId);
  auto st = db_->query(
      "SELECT id, peer_device_id, from_device_id, text, ts FROM chat_messages "
      "WHERE replace(replace(peer_device_id, '-', ''), ' ', '') = ? "
      "OR replace(replace(from_device_id, '-', ''), ' ', '') = ? "
      "ORDER BY ts DESC, rowid DESC LIMIT ?",
      {peer, peer, limit}, [&](sqlite3_stmt* s) {
        // By length: a message may carry NUL characters ("\u0000" is valid JSON text).
        auto col = [&](int i) {
          const auto* t = sqlite3_column_text(s, i);
          return t ? std::string(reinterpret_cast<const char*>(t),
                                 static_cast<size_t>(sqlite3_column_bytes(s, i)))
                   : std::string();
        };
        out.push_back(Message{col(0), col(1), col(2), col(3), sqlite3_column_int64(s, 4)});
      });
  if (!st) return wrap("query chat history", st.error());
  return out;
}

}  // namespace velmor::chat
