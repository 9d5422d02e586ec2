#include "app/internal/input/event.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace velmor::input {
namespace {

using nlohmann::json;

Status readNumber(const json& obj, const char* key, double& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return Error{std::string("input event: ") + key + " is not a number"};
  out = it->get<double>();
  return {};
}

Status readText(const json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Error{std::string("input event: ") + key + " is not a string"};
  out = it->get<std::string>();
  return {};
}

Status readInt(const json& obj, const char* key, int& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
      return Error{std::string("input event: ") + key + " out of range"};
    }
    out = static_cast<int>(v);
    return {};
  }
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      return Error{std::string("input event: ") + key + " out of range"};
    }
    out = static_cast<int>(v);
    return {};
  }
  return Error{std::string("input event: ") + key + " is not an integer"};
}

}  // namespace

Result<Event> decodeEvent(std::string_view text) {
  const json obj = velmor::json::parseLimited(text);
  if (obj.is_discarded()) return Error{"input event: invalid JSON"};
  if (!obj.is_object()) return Error{"input event: not an object"};
  Event ev;
  for (const Status& st : {readText(obj, "type", ev.type), readNumber(obj, "x", ev.x),
                           readNumber(obj, "y", ev.y), readInt(obj, "button", ev.button),
                           readText(obj, "key", ev.key), readNumber(obj, "deltaY", ev.deltaY)}) {
    if (!st) return st.error();
  }
  return ev;
}

}  // namespace velmor::input
