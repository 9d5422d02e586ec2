/*
 * Turns book PUT bodies into BookGroup and BookContact values and back. Each decoder parses the
 * body as an object, then reads every key through a Fields reader that keeps only the first error
 * and makes later reads return defaults, so one pass fills the struct and a single check at the
 * end decides. encode writes every key in a fixed order.
 */
#include "server/account/book_item.h"

#include <limits>

#include "common/json_parse.h"

namespace velmor::server::account {
namespace {

using json = nlohmann::json;

// Reads the members of one item object, stopping at the first key that is wrong.
class Fields {
 public:
  explicit Fields(const json& obj) : obj_(obj) {}

  // Set by the first failing read only, since fail never overwrites it; the message names the
  // earliest bad key in the order the decoder reads them.
  std::optional<Error> error;

  std::string text(const char* key, size_t maxBytes) {
    const json* v = find(key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      fail(key, "must be a string");
      return {};
    }
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() > maxBytes) {
      fail(key, "is longer than " + std::to_string(maxBytes) + " bytes");
      return {};
    }
    return s;
  }

  std::optional<std::string> nullableText(const char* key, size_t maxBytes) {
    const json* v = find(key);
    // A missing key has already failed inside find; only an explicit null gives nothing without an
    // error, and text then looks the key up again.
    if (v == nullptr || v->is_null()) return std::nullopt;
    return text(key, maxBytes);
  }

  int64_t integer(const char* key) {
    const json* v = find(key);
    if (v == nullptr) return 0;
    // Unsigned values past INT64_MAX and fractions do not fit the column; refuse rather than round.
    if (!v->is_number_integer() ||
        (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()})) {
      fail(key, "must be a whole number");
      return 0;
    }
    return v->get<int64_t>();
  }

  std::optional<int64_t> nullableInteger(const char* key) {
    const json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return integer(key);
  }

  // The body's id when it has one, which must then equal the path's.
  std::string id(std::string_view pathId) {
    if (!validItemId(pathId)) {
      fail("id", "must be 1 to " + std::to_string(kMaxItemIdBytes) + " bytes of UTF-8 text");
      return {};
    }
    auto it = obj_.find("id");
    // An absent body id is fine and the path's is used; one that is present but not a string, or a
    // different string, is refused.
    if (it != obj_.end() && !(it->is_string() && it->get_ref<const std::string&>() == pathId)) {
      fail("id", "in the body differs from the id in the path");
    }
    return std::string(pathId);
  }

 private:
  const json* find(const char* key) {
    // Once an error is set, every later lookup returns nullptr, so readers fall back to defaults
    // without adding messages.
    if (error) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      fail(key, "is missing");
      return nullptr;
    }
    return &*it;
  }

  void fail(const char* key, const std::string& what) {
    if (!error) error = Error{std::string(key) + " " + what};
  }

  const json& obj_;
};

Result<json> parseObject(std::string_view body) {
  json j = velmor::json::parseLimited(body);
  // A failed parse and valid JSON that is not an object, such as an array, get the same error.
  if (j.is_discarded() || !j.is_object()) return Error{"the body must be a JSON object"};
  return j;
}

}  // namespace

bool validItemId(std::string_view id) {
  if (id.empty() || id.size() > kMaxItemIdBytes) return false;
  // A path may escape any byte, but an id must come back in JSON as it went in.
  try {
    (void)nlohmann::json(std::string(id)).dump();
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
  return true;
}

Result<BookGroup> decodeGroup(std::string_view body, std::string_view pathId) {
  auto obj = parseObject(body);
  if (!obj) return obj.error();
  Fields f(*obj);
  BookGroup g;
  g.id = f.id(pathId);
  g.name = f.text("name", kMaxTextBytes);
  g.color = f.text("color", kMaxTextBytes);
  g.sortOrder = f.integer("sortOrder");
  g.updatedAt = f.integer("updatedAt");
  if (f.error) return *f.error;
  return g;
}

Result<BookContact> decodeContact(std::string_view body, std::string_view pathId) {
  auto obj = parseObject(body);
  if (!obj) return obj.error();
  Fields f(*obj);
  BookContact c;
  c.id = f.id(pathId);
  c.deviceId = f.text("deviceId", kMaxTextBytes);
  c.label = f.text("label", kMaxTextBytes);
  c.passwordEnc = f.text("passwordEnc", kMaxPasswordEncBytes);
  c.groupId = f.nullableText("groupId", kMaxItemIdBytes);
  c.notes = f.text("notes", kMaxTextBytes);
  c.lastConnected = f.nullableInteger("lastConnected");
  c.updatedAt = f.integer("updatedAt");
  if (f.error) return *f.error;
  return c;
}

nlohmann::ordered_json encode(const BookGroup& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"color", g.color},
          {"sortOrder", g.sortOrder},
          {"updatedAt", g.updatedAt}};
}

nlohmann::ordered_json encode(const BookContact& c) {
  nlohmann::ordered_json j = {
      {"id", c.id}, {"deviceId", c.deviceId}, {"label", c.label}, {"passwordEnc", c.passwordEnc}};
  // Absent optionals become null rather than missing keys, so what encode writes decodes again.
  j["groupId"] = c.groupId ? nlohmann::ordered_json(*c.groupId) : nlohmann::ordered_json(nullptr);
  j["notes"] = c.notes;
  j["lastConnected"] =
      c.lastConnected ? nlohmann::ordered_json(*c.lastConnected) : nlohmann::ordered_json(nullptr);
  j["updatedAt"] = c.updatedAt;
  return j;
}

}  // namespace velmor::server::account
