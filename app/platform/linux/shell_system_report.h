// The system report on Linux: one shell script reading /proc, `ip`, `df`, `ps` and
// `journalctl`, run with a time limit.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "app/platform/system_report.h"

namespace velmor::platform {

inline constexpr std::chrono::seconds kReportTimeLimit{20};

class ShellSystemReport final : public SystemReport {
 public:
  explicit ShellSystemReport(std::chrono::milliseconds limit = kReportTimeLimit) : limit_(limit) {}
  // The script's standard output; "" when the script fails or runs past the limit.
  std::string collect(std::stop_token st) override;

 private:
  std::chrono::milliseconds limit_;
};

// The script itself; every step tolerates a missing tool.
const char* reportScript();

}  // namespace velmor::platform
