// Command line of the session soak.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::soak {

struct Options {
  int rounds = 50;
  std::string desktop;  // path of velmor-desktop
  std::string server;   // path of velmor-server
  std::chrono::milliseconds roundLimit{20000};
  // Connection requests a minute; the server refuses a seventh one from the same operator to the same
  // agent within a minute. 0 does not pace (for a server without that limit).
  int perMinute = 6;
  bool showLogs = false;   // the programs' warnings and errors of a failed round
  std::string logDir;      // where the programs' whole output is written at the end, if anywhere
  bool eachRound = false;  // one line of times per round, to see a trend over the run
};

// How to call the program, as --help prints it.
std::string_view usage();

// Empty when the arguments are wrong or help was asked for; `message` then says why, or is usage().
std::optional<Options> parseOptions(int argc, char** argv, std::string& message);

}  // namespace velmor::soak
