/*
 * Turns JSON log lines into short notes: lines that are not JSON objects, or whose level is
 * neither WARN nor ERROR, are dropped.
 */
#include "bench/session_soak/log_notes.h"

#include <nlohmann/json.hpp>

namespace velmor::soak {

std::vector<std::string> warningsIn(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    const std::string level = j.value("level", "");
    if (level != "WARN" && level != "ERROR") continue;
    std::string note = level + " " + j.value("msg", "");
    for (const auto& [key, value] : j.items()) {
      if (key == "time" || key == "level" || key == "msg") continue;
      // Strings go in bare and anything else as its JSON text, so a nested object keeps its
      // braces.
      note += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    out.push_back(std::move(note));
  }
  return out;
}

}  // namespace velmor::soak
