// The assistant's settings, read from the environment with the rest of the server's configuration.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmor::server::ai {

// What one rouble buys, and what "unlimited" answers as a balance.
inline constexpr int64_t kTokensPerRouble = 1000;
inline constexpr int64_t kUnlimitedBalance = 1'000'000'000;

struct AiConfig {
  // Base URL of an OpenAI-compatible service, without the trailing slash; empty: no assistant.
  std::string upstreamUrl;
  std::string apiKey;  // sent as a bearer token only when set
  std::string model = "default";
  bool vision = false;     // the model takes images
  bool unlimited = false;  // no metering: self-hosted servers
  int64_t freeCredits = 0;
  std::chrono::seconds timeout{120};  // for a whole answer
  std::chrono::seconds idle{60};      // with nothing from the service
  std::string adminToken;             // empty: the admin endpoint does not exist
  std::string topupUrl;               // where the top-up page sends people to pay; may be empty
  size_t maxStreams = 16;             // answers being produced at once, each holding a thread

  bool configured() const { return !upstreamUrl.empty(); }
};

// Reads AI_UPSTREAM_URL, AI_API_KEY, AI_MODEL, AI_VISION, AI_CREDITS, AI_FREE_CREDITS,
// AI_UPSTREAM_TIMEOUT, AI_UPSTREAM_IDLE, AI_MAX_STREAMS, VELMOR_ADMIN_TOKEN and AI_TOPUP_URL. Errors
// name the variable at fault.
Result<AiConfig> readAiConfig(const std::function<std::optional<std::string>(const char* name)>& env);

}  // namespace velmor::server::ai
