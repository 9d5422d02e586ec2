// The agent's system report: seven sections gathered by a shell script.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace velmor::sysinfo {

inline constexpr std::chrono::seconds kReportTimeLimit{20};

// The script's standard output, trimmed and cut to 5,000 bytes; "" when the script fails or runs
// past `limit`.
std::string collect(std::stop_token st, std::chrono::milliseconds limit = kReportTimeLimit);

// The script itself (exposed for tests).
const char* reportScript();

}  // namespace velmor::sysinfo
