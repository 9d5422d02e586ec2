// The text messages every bridge transport carries:
//   call   {"id": 7, "call": "GetDeviceID", "args": []}
//   answer {"id": 7, "ok": true, "result": ...} or {"id": 7, "ok": false, "error": "<text>"}
//   event  {"event": "ws:status", "payload": ...}
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bridge/catalogue.h"

namespace velmor::bridge {

std::string encodeEvent(const std::string& name, const nlohmann::json& payload);

// Handles one incoming text message. Each call runs on a thread of its own (calls may block on the
// network and may overlap); `reply` is then called from that thread with the answer text.
void dispatchMessage(const Catalogue& catalogue, const std::string& text,
                     std::function<void(std::string)> reply);

}  // namespace velmor::bridge
