#include "app/platform/windows/relaunch_arguments.h"

#include "app/platform/elevation.h"
#include "app/platform/windows/command_line.h"

namespace velmor::platform::win {

bool passedOnRelaunch(const std::string& name) {
  return name == "DATA_DIR" || name == "SERVER_URL" || (name.starts_with("VELMOR_") && name != kTakeoverEnv);
}

std::string relaunchParameters(const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string line = kRelaunchMarker;
  for (const auto& [name, value] : environment) {
    std::string assignment = name;
    assignment += '=';
    assignment += value;
    line += ' ';
    line += quoteArgument(assignment);
  }
  return line;
}

std::vector<std::pair<std::string, std::string>> relaunchEnvironment(const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> out;
  if (args.empty() || args.front() != kRelaunchMarker) return out;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = args[i].substr(0, eq);
    if (name != kTakeoverEnv && !passedOnRelaunch(name)) continue;
    out.emplace_back(std::move(name), args[i].substr(eq + 1));
  }
  return out;
}

}  // namespace velmor::platform::win
