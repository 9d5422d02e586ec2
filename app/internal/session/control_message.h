// The JSON of the "control" channel. Every field but `type` is left out when it holds its zero value.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::session {

struct ControlMessage {
  std::string type;
  int64_t count = 0;
  int64_t current = 0;
  int64_t index = 0;
  bool isElevated = false;
  std::string sysinfo;
  std::string os;
  std::string execId;
  std::string shell;
  std::string command;
  std::string result;
  std::string execError;
  std::string password;  // "unlock" only: the unattended password, on the encrypted channel

  bool operator==(const ControlMessage&) const = default;
};

nlohmann::ordered_json toJson(const ControlMessage& m);
std::string encode(const ControlMessage& m);
// Fails for text that is not a JSON object or holds a value of the wrong type.
Result<ControlMessage> decodeControl(std::string_view text);

}  // namespace velmor::session
