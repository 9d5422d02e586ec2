// The text messages every bridge transport carries:
//   call   {"id": 7, "call": "GetDeviceID", "args": []}
//   answer {"id": 7, "ok": true, "result": ...} or {"id": 7, "ok": false, "error": "<text>"}
//   event  {"event": "ws:status", "payload": ...}
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bridge/call_pool.h"
#include "app/bridge/catalogue.h"

namespace velmor::bridge {

std::string encodeEvent(const std::string& name, const nlohmann::json& payload);

// Handles one incoming text message. The call runs on a worker of `pool` (calls may block on the
// network and may overlap), and `reply` is called from that worker with the answer text. A message
// that is no call, or a call the full pool refuses, is answered at once on the calling thread.
void dispatchMessage(const Catalogue& catalogue, CallPool& pool, const std::string& text,
                     const std::function<void(std::string)>& reply);

}  // namespace velmor::bridge
