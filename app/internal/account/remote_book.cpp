/*
 * Converts book records into the server's JSON, writing every key and using null for an absent
 * optional, and decodes the server's arrays. ItemReader records the first fault with its place.
 * After that, find returns nothing, so the remaining reads are skipped. decodeArray returns at the
 * first faulty element, so the caller gets either the whole list or one error.
 */
#include "app/internal/account/remote_book.h"

#include "common/json_parse.h"

namespace velmor::account {
namespace {

using Json = nlohmann::json;

// Reads one element's keys, remembering the first fault with its place.
class ItemReader {
 public:
  ItemReader(const Json& item, std::string where) : item_(item), where_(std::move(where)) {
    // A non-object element is faulted at once, so every read on it is skipped.
    if (!item_.is_object()) fault_ = where_ + ": not an object";
  }

  void text(const char* key, std::string& out) {
    const Json* v = find(key);
    // A missing or null key keeps the field's default. Only a value of the wrong type is a fault.
    if (v == nullptr || v->is_null()) return;
    if (!v->is_string()) return fail(key, "not a string");
    out = v->get<std::string>();
  }
  void optionalText(const char* key, std::optional<std::string>& out) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_string()) return fail(key, "not a string or null");
    out = v->get<std::string>();
  }
  void integer(const char* key, int64_t& out) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return;
    // is_number_integer rejects floating values, so 5.0 fails where 5 passes.
    if (!v->is_number_integer()) return fail(key, "not an integer");
    out = v->get<int64_t>();
  }
  void optionalInteger(const char* key, std::optional<int64_t>& out) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_number_integer()) return fail(key, "not an integer or null");
    out = v->get<int64_t>();
  }
  const std::string& fault() const { return fault_; }

 private:
  const Json* find(const char* key) const {
    // Once a fault is set, later keys are not looked up. This keeps the first fault as the one
    // reported.
    if (!fault_.empty()) return nullptr;
    auto it = item_.find(key);
    return it == item_.end() ? nullptr : &*it;
  }
  void fail(const char* key, const char* why) {
    // Only the first fault is kept, such as "contacts[3].updatedAt: not an integer".
    if (fault_.empty()) fault_ = where_ + "." + key + ": " + why;
  }

  const Json& item_;
  std::string where_;
  std::string fault_;
};

template <typename T, typename Read>
Result<std::vector<T>> decodeArray(std::string_view body, const char* name, Read read) {
  const Json j = velmor::json::parseLimited(body);
  if (j.is_discarded()) return Error{std::string(name) + ": the answer is not JSON"};
  if (!j.is_array()) return Error{std::string(name) + ": the answer is not an array"};
  std::vector<T> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    ItemReader r(j[i], std::string(name) + "[" + std::to_string(i) + "]");
    T item;
    read(r, item);
    // One bad element rejects the whole answer, and no partial list is returned.
    if (!r.fault().empty()) return Error{r.fault()};
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json remoteGroup(const book::Group& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"color", g.color},
          {"sortOrder", g.sortOrder},
          {"updatedAt", g.updatedAt}};
}

// The contact's own password field is not written. The passwordEnc argument goes in its place.
nlohmann::ordered_json remoteContact(const book::Contact& c, const std::string& passwordEnc) {
  return {{"id", c.id},
          {"deviceId", c.deviceId},
          {"label", c.label},
          {"passwordEnc", passwordEnc},
          {"groupId", c.groupId ? nlohmann::ordered_json(*c.groupId) : nlohmann::ordered_json(nullptr)},
          {"notes", c.notes},
          {"lastConnected",
           c.lastConnected ? nlohmann::ordered_json(*c.lastConnected) : nlohmann::ordered_json(nullptr)},
          {"updatedAt", c.updatedAt}};
}

Result<std::vector<book::Group>> decodeGroups(std::string_view body) {
  return decodeArray<book::Group>(body, "groups", [](ItemReader& r, book::Group& g) {
    r.text("id", g.id);
    r.text("name", g.name);
    r.text("color", g.color);
    r.integer("sortOrder", g.sortOrder);
    r.integer("updatedAt", g.updatedAt);
  });
}

Result<std::vector<book::Contact>> decodeContacts(std::string_view body) {
  return decodeArray<book::Contact>(body, "contacts", [](ItemReader& r, book::Contact& c) {
    r.text("id", c.id);
    r.text("deviceId", c.deviceId);
    r.text("label", c.label);
    // The received passwordEnc is stored in password still sealed.
    r.text("passwordEnc", c.password);
    r.optionalText("groupId", c.groupId);
    r.text("notes", c.notes);
    r.optionalInteger("lastConnected", c.lastConnected);
    r.integer("updatedAt", c.updatedAt);
  });
}

}  // namespace velmor::account
