// The text messages every bridge transport carries:
//   call   {"id": 7, "call": "GetDeviceID", "args": []}
//   answer {"id": 7, "ok": true, "result": ...} or {"id": 7, "ok": false, "error": "<text>"}
//   event  {"event": "ws:status", "payload": ...}
// The id is a number or a text chosen by the caller; it comes back unchanged in the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bridge/call_pool.h"
#include "app/bridge/catalogue.h"

namespace velmor::bridge {

// The largest message that is parsed. The largest real call is a few megabytes (a path list, an
// imported address book); a larger message is answered with an error without being parsed.
// Transports may refuse to read far larger ones at all.
inline constexpr size_t kMaxMessageBytes = size_t{8} << 20;

std::string encodeEvent(const std::string& name, const nlohmann::json& payload);

// Handles one incoming text message. The call runs on a worker of `pool` (calls may block on the
// network and may overlap), and `reply` is called from that worker with the answer text. A message
// that is no call (not JSON, too large, nested too deep, an id that is neither number nor text), or
// a call the full pool refuses, is answered at once on the calling thread, with the message's id
// when one can be read from it and null otherwise.
void dispatchMessage(const Catalogue& catalogue, CallPool& pool, const std::string& text,
                     const std::function<void(std::string)>& reply);

}  // namespace velmor::bridge
