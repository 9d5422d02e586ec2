// Which of the book's devices are online, as the server sees their signalling connections.
#pragma once

#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor::book {

struct PresenceServer {
  std::string baseUrl;      // the configured server, no trailing slash
  std::string deviceToken;  // this device's bearer token
};

inline constexpr std::chrono::seconds kPresenceTimeout{5};

// POST /api/device/online-status with {"device_ids": [...]}. The server's map as it is: IDs it
// leaves out are absent. An empty list asks nothing. Transport failures come back as the HTTP
// client's text; another status than 200 is "online-status: status <n>"; a body that does not
// decode is the decoder's reason.
Result<std::map<std::string, bool>> onlineStatus(const PresenceServer& server,
                                                 const std::vector<std::string>& ids, std::stop_token scope);

}  // namespace velmor::book
