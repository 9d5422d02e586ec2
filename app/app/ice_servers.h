// The ICE servers of one session: the configured STUN servers, and TURN credentials from our
// server when it has a relay.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "common/ice_server.h"
#include "common/result.h"

namespace velmor {

// GET /api/turn/credentials with the device token (5 s limit). Credentials never reach a log or
// an error text.
Result<ICEServerConfig> fetchTurnCredentials(const std::string& serverURL, const std::string& deviceToken,
                                             std::stop_token st);

// The STUN servers, then the TURN server when the server gives one; a server without a relay (or
// out of reach) leaves STUN alone.
std::vector<ICEServerConfig> sessionIceServers(const std::vector<std::string>& stunUrls,
                                               const std::string& serverURL, const std::string& deviceToken,
                                               std::stop_token st);

}  // namespace velmor
