#include "app/internal/webrtc/signal_json.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::webrtc {
namespace {

using Json = nlohmann::json;

// Splits SDP into lines without their "\r\n" or "\n" endings.
std::vector<std::string_view> sdpLines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto nl = sdp.find('\n');
    std::string_view line = sdp.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    sdp.remove_prefix(nl + 1);
  }
  return lines;
}

// Value of "a=<name>:<value>" in the given media section (-1: session level only).
std::optional<std::string> attributeIn(std::string_view sdp, int section, std::string_view name) {
  const std::string prefix = "a=" + std::string(name) + ":";
  int current = -1;
  for (auto line : sdpLines(sdp)) {
    if (line.starts_with("m=")) {
      ++current;
      if (current > section) break;
      continue;
    }
    if (current == section && line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return std::nullopt;
}

std::optional<std::string> optionalText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Json::type_error::create(302, std::string(key) + " must be a string", &*it);
  return it->get<std::string>();
}

}  // namespace

std::string encodeSessionDescription(const SessionDescription& d) {
  nlohmann::ordered_json j;
  j["type"] = d.type;
  j["sdp"] = d.sdp;
  return j.dump();
}

Result<SessionDescription> decodeSessionDescription(std::string_view json) {
  try {
    const Json j = Json::parse(json);
    if (!j.is_object()) return Error{"session description must be a JSON object"};
    SessionDescription d;
    d.type = optionalText(j, "type").value_or("");
    d.sdp = optionalText(j, "sdp").value_or("");
    if (d.type != "offer" && d.type != "answer" && d.type != "pranswer" && d.type != "rollback") {
      return Error{"unknown sdp type \"" + d.type + "\""};
    }
    return d;
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

std::string encodeCandidate(const CandidateInit& c) {
  nlohmann::ordered_json j;
  j["candidate"] = c.candidate;
  j["sdpMid"] = c.sdpMid ? nlohmann::ordered_json(*c.sdpMid) : nlohmann::ordered_json(nullptr);
  j["sdpMLineIndex"] =
      c.sdpMLineIndex ? nlohmann::ordered_json(*c.sdpMLineIndex) : nlohmann::ordered_json(nullptr);
  j["usernameFragment"] =
      c.usernameFragment ? nlohmann::ordered_json(*c.usernameFragment) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

Result<CandidateInit> decodeCandidate(std::string_view json) {
  try {
    const Json j = Json::parse(json);
    if (!j.is_object()) return Error{"ice candidate must be a JSON object"};
    CandidateInit c;
    c.candidate = optionalText(j, "candidate").value_or("");
    c.sdpMid = optionalText(j, "sdpMid");
    c.usernameFragment = optionalText(j, "usernameFragment");
    if (auto it = j.find("sdpMLineIndex"); it != j.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint16_t>::max()) {
        return Error{"sdpMLineIndex must be an integer from 0 to 65535"};
      }
      c.sdpMLineIndex = it->get<uint16_t>();
    }
    return c;
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

std::optional<std::string> midOfMediaSection(std::string_view sdp, unsigned index) {
  return attributeIn(sdp, static_cast<int>(index), "mid");
}

std::optional<unsigned> mediaSectionOfMid(std::string_view sdp, std::string_view mid) {
  const std::string wanted = "a=mid:" + std::string(mid);
  int current = -1;
  for (auto line : sdpLines(sdp)) {
    if (line.starts_with("m=")) {
      ++current;
    } else if (current >= 0 && line == wanted) {
      return static_cast<unsigned>(current);
    }
  }
  return std::nullopt;
}

std::optional<std::string> iceUfragOfMediaSection(std::string_view sdp, unsigned index) {
  if (auto v = attributeIn(sdp, static_cast<int>(index), "ice-ufrag")) return v;
  return attributeIn(sdp, -1, "ice-ufrag");
}

std::optional<std::string> ufragOfCandidate(std::string_view candidate) {
  // Extension attributes follow the fixed fields as name/value pairs separated by spaces.
  std::vector<std::string_view> fields;
  while (!candidate.empty()) {
    auto sp = candidate.find(' ');
    if (sp != 0) fields.push_back(candidate.substr(0, sp));
    if (sp == std::string_view::npos) break;
    candidate.remove_prefix(sp + 1);
  }
  for (size_t i = 8; i + 1 < fields.size(); ++i) {
    if (fields[i] == "ufrag") return std::string(fields[i + 1]);
  }
  return std::nullopt;
}

}  // namespace velmor::webrtc
