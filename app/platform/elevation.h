// Administrator rights of the running program.
#pragma once

#include <memory>
#include <stop_token>

#include "common/result.h"

namespace velmor::platform {

// Set by the unelevated program for the instance it starts elevated: its own process ID, which
// the elevated instance ends once it has taken over (see takeOverFrom).
inline constexpr const char* kTakeoverEnv = "VELMOR_TAKEOVER_PID";

class Elevation {
 public:
  virtual ~Elevation() = default;
  virtual bool isRunningElevated() = 0;
  // Starts the program again with administrator rights and waits for that instance to take over,
  // which ends this process. Returns only on failure: the request was declined, the elevated
  // instance exited before taking over, no answer came in time, or `st` ended the wait. One
  // request at a time: a second one while the first waits fails at once.
  virtual Status relaunchElevated(std::stop_token st) = 0;
};

std::unique_ptr<Elevation> makeElevation();

// Called first at process entry, before the environment is read. Where the system starts the
// elevated instance without its starter's environment (Windows: the shell's "runas" gives it the
// user's default one), relaunchElevated() hands the variables over on the command line and this
// puts them back, so the elevated instance is the same device on the same server and knows whom
// it replaces. Does nothing for any other start, and nothing on Linux, where pkexec passes them.
void adoptRelaunchEnvironment();

// The elevated instance, once it is reachable (registered with the signalling server), ends the
// instance that started it, named by kTakeoverEnv. Does nothing without it, or when that process
// is not this same program.
void takeOverFrom(const char* takeoverPid);

}  // namespace velmor::platform
