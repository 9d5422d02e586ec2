#include "app/internal/videostream/signal_json.h"

#include <nlohmann/json.hpp>

namespace velmor::videostream {
namespace {

Result<nlohmann::json> parseObject(std::string_view json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"not a JSON object"};
  return j;
}

}  // namespace

std::string encodeDescription(const SessionDescription& d) {
  return nlohmann::json{{"type", d.type}, {"sdp", d.sdp}}.dump();
}

Result<SessionDescription> decodeDescription(std::string_view json) {
  auto j = parseObject(json);
  if (!j) return j.error();
  auto type = j->find("type");
  auto sdp = j->find("sdp");
  if (type == j->end() || !type->is_string()) return Error{"session description has no type"};
  if (sdp == j->end() || !sdp->is_string()) return Error{"session description has no sdp"};
  SessionDescription d{type->get<std::string>(), sdp->get<std::string>()};
  if (d.type != "offer" && d.type != "answer")
    return Error{"unsupported session description type \"" + d.type + "\""};
  return d;
}

std::string encodeCandidate(const IceCandidate& c) {
  nlohmann::json j{{"candidate", c.candidate}};
  if (c.sdpMid) j["sdpMid"] = *c.sdpMid;
  if (c.sdpMLineIndex) j["sdpMLineIndex"] = *c.sdpMLineIndex;
  return j.dump();
}

Result<IceCandidate> decodeCandidate(std::string_view json) {
  auto j = parseObject(json);
  if (!j) return j.error();
  IceCandidate c;
  if (auto it = j->find("candidate"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return Error{"candidate is not text"};
    c.candidate = it->get<std::string>();
    if (c.candidate.starts_with("a=")) c.candidate.erase(0, 2);
  }
  if (auto it = j->find("sdpMid"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return Error{"sdpMid is not text"};
    c.sdpMid = it->get<std::string>();
  }
  if (auto it = j->find("sdpMLineIndex"); it != j->end() && !it->is_null()) {
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<long long>() >= 0)) {
      return Error{"sdpMLineIndex is not a media section index"};
    }
    c.sdpMLineIndex = it->get<unsigned>();
  }
  if (!c.candidate.empty() && !c.candidate.starts_with("candidate:")) {
    return Error{"invalid ice candidate \"" + c.candidate + "\""};
  }
  return c;
}

}  // namespace velmor::videostream
