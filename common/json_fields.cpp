/*
 * Implements FieldReader. Each typed getter looks its key up through find and copies the value
 * into the caller's variable only when the JSON type matches. The first failure is kept in err_;
 * after any error find returns nothing, so later getters leave their outputs untouched.
 */
#include "common/json_fields.h"

#include <strings.h>

namespace velmor::json {

FieldReader::FieldReader(const nlohmann::json& obj, KeyMatch match) : obj_(obj), match_(match) {
  if (!obj.is_object()) err_ = "json: not an object";
}

const nlohmann::json* FieldReader::find(std::string_view key) const {
  if (!err_.empty()) return nullptr;
  if (match_ == KeyMatch::kExact) {
    auto it = obj_.find(key);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }
  // An exact key returns at once, while the first case-insensitive match is remembered. For a
  // lookup of "port", keys "Port" and "port" give "port", and "PORT" alone gives "PORT".
  const nlohmann::json* folded = nullptr;
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    const std::string& k = it.key();
    if (k == key) return it->is_null() ? nullptr : &*it;
    if (!folded && k.size() == key.size() && ::strncasecmp(k.data(), key.data(), k.size()) == 0)
      folded = &*it;
  }
  // A null value under a folded key counts as absent.
  return folded && !folded->is_null() ? folded : nullptr;
}

void FieldReader::fail(std::string_view key, const char* want) {
  // Only the first error is kept.
  if (err_.empty()) err_ = "json: cannot read " + std::string(key) + " as " + want;
}

void FieldReader::boolean(std::string_view key, bool& out) {
  if (const auto* v = find(key)) {
    if (!v->is_boolean()) return fail(key, "bool");
    out = v->get<bool>();
  }
}

void FieldReader::integer(std::string_view key, int64_t& out) {
  if (const auto* v = find(key)) {
    if (!v->is_number_integer()) return fail(key, "integer");
    out = v->get<int64_t>();
  }
}

void FieldReader::text(std::string_view key, std::string& out) {
  if (const auto* v = find(key)) {
    if (!v->is_string()) return fail(key, "string");
    out = v->get<std::string>();
  }
}

void FieldReader::textList(std::string_view key, std::vector<std::string>& out) {
  if (const auto* v = find(key)) {
    if (!v->is_array()) return fail(key, "list of strings");
    std::vector<std::string> list;
    for (const auto& e : *v) {
      // One non-string element rejects the whole list; out is untouched because the list is built
      // in a temporary.
      if (!e.is_string()) return fail(key, "list of strings");
      list.push_back(e.get<std::string>());
    }
    out = std::move(list);
  }
}

}  // namespace velmor::json
