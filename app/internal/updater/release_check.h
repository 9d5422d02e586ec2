// Asks the server whether a newer release than the running one is published for this system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::updater {

// A published release, as the server describes it (also the payload of "update:available").
struct ReleaseInfo {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
};

nlohmann::ordered_json toJson(const ReleaseInfo& info);
// The server's 200 answer. Missing or null fields stay empty. Errors: "updater: decode response:
// <cause>".
Result<ReleaseInfo> decodeRelease(const std::string& body);

// Major, minor and patch folded into one number (major × 10^6 + minor × 10^3 + patch). Reading stops
// at the first part that is not a number; the parts not read count as 0, so "1.2" is 1.2.0,
// "v1" is 0.0.0 and "1.2.3-beta" is 1.2.3.
int64_t versionOrder(std::string_view version);

inline constexpr std::chrono::seconds kCheckTimeout{15};

struct ReleaseQuery {
  std::string serverURL;  // base URL, no trailing slash
  std::string currentVersion;
  std::string os;
  std::string arch;
};

// GET <server>/api/release/latest?os=&arch=. 204, or a release that is not newer than the running
// version: nothing. Errors: "updater: check: <cause>" (network), "updater: unexpected status N",
// "updater: decode response: <cause>". Blocks for at most kCheckTimeout or until `st` stops.
Result<std::optional<ReleaseInfo>> checkForRelease(const ReleaseQuery& q, std::stop_token st);

}  // namespace velmor::updater
