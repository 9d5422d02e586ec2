#include "app/internal/session/control_message.h"

namespace velmor::session {

nlohmann::ordered_json toJson(const ControlMessage& m) {
  nlohmann::ordered_json j;
  j["type"] = m.type;
  auto num = [&](const char* k, int64_t v) {
    if (v != 0) j[k] = v;
  };
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  num("count", m.count);
  num("current", m.current);
  num("index", m.index);
  if (m.isElevated) j["is_elevated"] = true;
  text("sysinfo", m.sysinfo);
  text("os", m.os);
  text("exec_id", m.execId);
  text("shell", m.shell);
  text("command", m.command);
  text("result", m.result);
  text("exec_error", m.execError);
  return j;
}

std::string encode(const ControlMessage& m) {
  return toJson(m).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ControlMessage> decodeControl(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"invalid control message"};
  ControlMessage m;
  bool ok = true;
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string())
      ok = false;
    else
      out = it->get<std::string>();
  };
  auto num = [&](const char* k, int64_t& out) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number_integer())
      ok = false;
    else
      out = it->get<int64_t>();
  };
  str("type", m.type);
  num("count", m.count);
  num("current", m.current);
  num("index", m.index);
  if (auto it = j.find("is_elevated"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean())
      ok = false;
    else
      m.isElevated = it->get<bool>();
  }
  str("sysinfo", m.sysinfo);
  str("os", m.os);
  str("exec_id", m.execId);
  str("shell", m.shell);
  str("command", m.command);
  str("result", m.result);
  str("exec_error", m.execError);
  if (!ok) return Error{"invalid control message"};
  return m;
}

}  // namespace velmor::session
