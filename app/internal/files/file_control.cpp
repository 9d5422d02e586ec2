/*
 * Encodes and decodes the JSON control messages of the files channel. `toJson` writes the keys in
 * a fixed order and leaves out empty strings, zero numbers and false flags. `encode` dumps the
 * result on one line. `decodeFileControl` parses the text with `parseLimited`, reads the scalar
 * fields through one FieldReader and checks its state once, then reads the optional entries array.
 */
#include "app/internal/files/file_control.h"

#include "common/json_fields.h"
#include "common/json_parse.h"

namespace velmor::filetransfer {

nlohmann::ordered_json toJson(const FileEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  // Size and time are written even at 0, unlike the message's own fields.
  j["size"] = e.size;
  j["isDir"] = e.isDir;
  j["modAt"] = e.modAt;
  return j;
}

nlohmann::ordered_json toJson(const ControlMessage& m) {
  nlohmann::ordered_json j;
  j["type"] = m.type;
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  text("reqID", m.reqID);
  text("path", m.path);
  if (!m.entries.empty()) {
    auto& list = j["entries"] = nlohmann::ordered_json::array();
    for (const auto& e : m.entries) list.push_back(toJson(e));
  }
  text("id", m.id);
  text("name", m.name);
  // A zero size is left out, so an offer of an empty file carries no "size" key.
  if (m.size != 0) j["size"] = m.size;
  text("sha256", m.sha256);
  text("reason", m.reason);
  if (m.ok) j["ok"] = true;
  if (m.partial) j["partial"] = true;
  return j;
}

std::string encode(const ControlMessage& m) {
  // Indent -1 gives a single line. The replace handler substitutes U+FFFD for invalid UTF-8 in
  // names, where the default handler would throw.
  return toJson(m).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

Result<FileEntry> decodeEntry(const nlohmann::json& j) {
  // Any item in the array that is not an object fails the whole message.
  if (!j.is_object()) return Error{"entry: not an object"};
  FileEntry e;
  json::FieldReader r(j);
  r.text("name", e.name);
  r.integer("size", e.size);
  r.boolean("isDir", e.isDir);
  r.integer("modAt", e.modAt);
  if (!r.ok()) return Error{"entry: " + r.error()};
  return e;
}

}  // namespace

Result<ControlMessage> decodeFileControl(std::string_view text) {
  auto j = json::parseLimited(text);
  // A discarded value marks text that did not parse.
  if (j.is_discarded()) return Error{"json: not valid JSON"};
  if (!j.is_object()) return Error{"json: not an object"};
  ControlMessage m;
  json::FieldReader r(j);
  r.text("type", m.type);
  r.text("reqID", m.reqID);
  r.text("path", m.path);
  r.text("id", m.id);
  r.text("name", m.name);
  r.integer("size", m.size);
  r.text("sha256", m.sha256);
  r.text("reason", m.reason);
  r.boolean("ok", m.ok);
  r.boolean("partial", m.partial);
  if (!r.ok()) return Error{r.error()};
  // A missing or null "entries" leaves the list empty. A non-array fails, and the first bad item
  // stops decoding with its own error.
  if (auto it = j.find("entries"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Error{"json: cannot read entries as array"};
    m.entries.reserve(it->size());
    for (const auto& item : *it) {
      auto e = decodeEntry(item);
      if (!e) return e.error();
      m.entries.push_back(std::move(*e));
    }
  }
  return m;
}

}  // namespace velmor::filetransfer
