/*
 * Converts a ControlMessage to and from the JSON text of the control channel. toJson always writes
 * "type" and writes any other field only when it differs from its zero value, and decodeControl
 * reads each field back into a message that starts from its defaults.
 */
#include "app/internal/session/control_message.h"

#include "common/json_fields.h"
#include "common/json_parse.h"

namespace velmor::session {

nlohmann::ordered_json toJson(const ControlMessage& m) {
  nlohmann::ordered_json j;
  j["type"] = m.type;
  // A zero count, current or index gets no key at all; for example, index 0 leaves "index" out of
  // the object.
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
  text("password", m.password);
  return j;
}

std::string encode(const ControlMessage& m) {
  // Indent -1 gives compact one-line output, and the replace handler turns invalid UTF-8 in a
  // string into replacement characters instead of throwing.
  return toJson(m).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ControlMessage> decodeControl(std::string_view text) {
  auto j = json::parseLimited(text);
  // Text that fails to parse, or that parses to an array or a scalar, is rejected here.
  if (j.is_discarded() || !j.is_object()) return Error{"invalid control message"};
  ControlMessage m;
  json::FieldReader r(j);
  r.text("type", m.type);
  r.integer("count", m.count);
  r.integer("current", m.current);
  r.integer("index", m.index);
  r.boolean("is_elevated", m.isElevated);
  r.text("sysinfo", m.sysinfo);
  r.text("os", m.os);
  r.text("exec_id", m.execId);
  r.text("shell", m.shell);
  r.text("command", m.command);
  r.text("result", m.result);
  r.text("exec_error", m.execError);
  r.text("password", m.password);
  // A single field of the wrong type rejects the whole message.
  if (!r.ok()) return Error{"invalid control message"};
  return m;
}

}  // namespace velmor::session
