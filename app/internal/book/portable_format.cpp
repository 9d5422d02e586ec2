/*
 * Converts between the store's rows, the in-memory export document and its JSON text. buildExport
 * lists groups, then contacts, and copies them into DTOs; encodeBook writes them with ordered_json
 * so keys keep the order they are inserted in. decodeBook reads leniently through FieldReader and
 * per-item decoders, parseBookJson adds the format and version checks, and previewBookJson reuses
 * that to count items.
 */
#include "app/internal/book/portable_format.h"

#include "app/internal/book/json_text.h"
#include "common/json_fields.h"

namespace velmor::book {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json timeJson(const Timestamp& t) {
  return formatRfc3339(t);
}

ordered_json groupJson(const GroupDto& g) {
  return ordered_json{{"id", g.id}, {"name", g.name}, {"color", g.color}, {"sort", g.sort}};
}

ordered_json contactJson(const ContactDto& c) {
  ordered_json j{{"id", c.id}, {"device_id", c.deviceId}, {"label", c.label}};
  // group_id is always written, as null when there is none, whereas last_connected and password
  // are left out when absent or empty.
  j["group_id"] = c.groupId ? ordered_json(*c.groupId) : ordered_json(nullptr);
  j["notes"] = c.notes;
  if (c.lastConnected) j["last_connected"] = timeJson(*c.lastConnected);
  if (!c.password.empty()) j["password"] = c.password;
  return j;
}

// A present, non-null time must be RFC 3339 text.
Status readTime(const json& obj, const char* key, std::optional<Timestamp>& out) {
  auto it = obj.find(key);
  // An absent or null time leaves out unchanged, so the caller's default stands.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Error{std::string(key) + " must be a string"};
  auto t = parseRfc3339(it->get_ref<const std::string&>());
  if (!t)
    return Error{std::string(key) +
                 ": not an RFC 3339 time: " + jsonQuoted(it->get_ref<const std::string&>())};
  out = *t;
  return {};
}

Status fieldError(const velmor::json::FieldReader& r) {
  if (r.ok()) return {};
  return Error{r.error()};
}

Result<GroupDto> decodeGroup(const json& j) {
  GroupDto g;
  // A null list item decodes to an empty group rather than an error; decodeContact does the same.
  if (j.is_null()) return g;
  velmor::json::FieldReader r(j);
  r.text("id", g.id);
  r.text("name", g.name);
  r.text("color", g.color);
  r.integer("sort", g.sort);
  if (auto st = fieldError(r); !st) return st.error();
  return g;
}

Result<ContactDto> decodeContact(const json& j) {
  ContactDto c;
  if (j.is_null()) return c;
  velmor::json::FieldReader r(j);
  r.text("id", c.id);
  r.text("device_id", c.deviceId);
  r.text("label", c.label);
  r.text("notes", c.notes);
  r.text("password", c.password);
  // Read by hand because the value is optional; skipped when the reader already failed, so its
  // first error is the one reported.
  if (auto it = j.find("group_id"); r.ok() && it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Error{"json: cannot read group_id as string"};
    c.groupId = it->get<std::string>();
  }
  if (auto st = fieldError(r); !st) return st.error();
  // The time is read after the field errors, so those are reported before a bad last_connected.
  if (auto st = readTime(j, "last_connected", c.lastConnected); !st) return st.error();
  return c;
}

template <class T, class Decode>
Status decodeList(const json& doc, const char* key, std::vector<T>& out, Decode decode) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_array()) return Error{std::string("json: cannot read ") + key + " as list"};
  // Items are decoded in order and the first failure ends the list, its message prefixed by key
  // and index, e.g. "contacts[2]: last_connected must be a string".
  for (size_t i = 0; i < it->size(); ++i) {
    auto item = decode((*it)[i]);
    if (!item) return Error{std::string(key) + "[" + std::to_string(i) + "]: " + item.errorText()};
    out.push_back(std::move(*item));
  }
  return {};
}

}  // namespace

Result<BookExport> buildExport(Store& store, const std::string& sourceDeviceId, Passwords passwords,
                               const Timestamp& now) {
  auto groups = store.listGroups();
  if (!groups) return groups.error();
  auto contacts = store.listContacts();
  if (!contacts) return contacts.error();
  // exportedAt is `now`, and both lists start empty.
  BookExport doc{std::string(kBookFormat), kBookVersion, now, sourceDeviceId, {}, {}};
  for (const auto& g : *groups) doc.groups.push_back(GroupDto{g.id, g.name, g.color, g.sortOrder});
  for (const auto& c : *contacts) {
    // password starts empty, so with kLeaveOut contactJson writes no password key at all.
    ContactDto d{c.id, c.deviceId, c.label, c.groupId, c.notes, std::nullopt, {}};
    if (c.lastConnected) d.lastConnected = Timestamp::fromUnix(*c.lastConnected);
    if (passwords == Passwords::kInclude) d.password = c.password;
    doc.contacts.push_back(std::move(d));
  }
  return doc;
}

std::string encodeBook(const BookExport& doc, int indent) {
  ordered_json j{{"format", doc.format},
                 {"version", doc.version},
                 {"exported_at", timeJson(doc.exportedAt)},
                 {"source_device_id", doc.sourceDeviceId}};
  // Both lists are always written, as [] when empty.
  j["groups"] = ordered_json::array();
  for (const auto& g : doc.groups) j["groups"].push_back(groupJson(g));
  j["contacts"] = ordered_json::array();
  for (const auto& c : doc.contacts) j["contacts"].push_back(contactJson(c));
  // Text from the database is not checked for UTF-8 on the way in; a stray byte must not stop an export.
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

Result<BookExport> decodeBook(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  const json& j = *parsed;
  BookExport doc;
  velmor::json::FieldReader r(j);
  r.text("format", doc.format);
  r.integer("version", doc.version);
  r.text("source_device_id", doc.sourceDeviceId);
  if (auto st = fieldError(r); !st) return st.error();
  std::optional<Timestamp> exported;
  if (auto st = readTime(j, "exported_at", exported); !st) return st.error();
  // Without exported_at the document keeps the zero timestamp.
  if (exported) doc.exportedAt = *exported;
  if (auto st = decodeList(j, "groups", doc.groups, decodeGroup); !st) return st.error();
  if (auto st = decodeList(j, "contacts", doc.contacts, decodeContact); !st) return st.error();
  return doc;
}

Result<BookExport> parseBookJson(std::string_view text) {
  auto doc = decodeBook(text);
  if (!doc) return wrap("parse book json", doc.error());
  // The format is checked before the version, so a foreign file reports its format even when its
  // version is also wrong.
  if (doc->format != kBookFormat) {
    return Error{"unexpected format " + jsonQuoted(doc->format) + " (want " + jsonQuoted(kBookFormat) + ")"};
  }
  if (doc->version != kBookVersion) return Error{"unsupported version " + std::to_string(doc->version)};
  return doc;
}

Result<Preview> previewBookJson(std::string_view text) {
  auto doc = parseBookJson(text);
  if (!doc) return doc.error();
  // Counts are of decoded items only; group references of contacts are not checked.
  return Preview{static_cast<int64_t>(doc->groups.size()), static_cast<int64_t>(doc->contacts.size())};
}

}  // namespace velmor::book
