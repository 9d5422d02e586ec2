#include "app/internal/gst/signal_json.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace velmor::gst {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<Json> parseObject(std::string_view json) {
  Json j = Json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"not a JSON object"};
  return j;
}

// A text value; absent and null both read as not given.
Result<std::optional<std::string>> optionalText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error{std::string(key) + " is not text"};
  return std::optional<std::string>(it->get<std::string>());
}

template <class T>
OrderedJson orNull(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

std::string encodeSessionDescription(const SessionDescription& d) {
  return OrderedJson{{"type", d.type}, {"sdp", d.sdp}}.dump();
}

Result<SessionDescription> decodeSessionDescription(std::string_view json) {
  auto j = parseObject(json);
  if (!j) return j.error();
  auto type = optionalText(*j, "type");
  if (!type) return type.error();
  if (!*type) return Error{"session description has no type"};
  auto sdp = optionalText(*j, "sdp");
  if (!sdp) return sdp.error();
  SessionDescription d{**type, sdp->value_or("")};
  if (d.type != "offer" && d.type != "answer" && d.type != "pranswer" && d.type != "rollback") {
    return Error{"unsupported session description type \"" + d.type + "\""};
  }
  if (!*sdp && d.type != "rollback") return Error{"session description has no sdp"};
  return d;
}

std::string encodeCandidate(const IceCandidate& c) {
  return OrderedJson{{"candidate", c.candidate},
                     {"sdpMid", orNull(c.sdpMid)},
                     {"sdpMLineIndex", orNull(c.sdpMLineIndex)},
                     {"usernameFragment", orNull(c.usernameFragment)}}
      .dump();
}

Result<IceCandidate> decodeCandidate(std::string_view json) {
  auto j = parseObject(json);
  if (!j) return j.error();
  IceCandidate c;
  auto candidate = optionalText(*j, "candidate");
  if (!candidate) return candidate.error();
  auto mid = optionalText(*j, "sdpMid");
  if (!mid) return mid.error();
  auto ufrag = optionalText(*j, "usernameFragment");
  if (!ufrag) return ufrag.error();
  c.candidate = candidate->value_or("");
  c.sdpMid = *mid;
  c.usernameFragment = *ufrag;
  if (auto it = j->find("sdpMLineIndex"); it != j->end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 ||
        it->get<uint64_t>() > std::numeric_limits<uint16_t>::max()) {
      return Error{"sdpMLineIndex must be an integer from 0 to 65535"};
    }
    c.sdpMLineIndex = it->get<uint16_t>();
  }
  if (c.candidate.empty()) return c;
  // Some stacks send the attribute line itself rather than its value.
  if (c.candidate.starts_with("a=")) c.candidate.erase(0, 2);
  if (!c.candidate.starts_with("candidate:") || c.candidate.find(" typ ") == std::string::npos) {
    return Error{"invalid ice candidate \"" + **candidate + "\""};
  }
  return c;
}

}  // namespace velmor::gst
