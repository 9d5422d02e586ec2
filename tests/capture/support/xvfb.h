// A private X server for tests: Xvfb on a display number it picks itself (-displayfd, so parallel
// runs never collide), with RandR monitors declared by the test. Stops in the destructor.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor::testing {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const ScreenRect&) const = default;
};

class Xvfb {
 public:
  struct Options {
    int width = 3200;
    int height = 1080;
    int depth = 24;
  };

  // Waits until the server accepts connections (at most 20 s).
  static Result<std::unique_ptr<Xvfb>> start(const Options& options);
  static Result<std::unique_ptr<Xvfb>> start() { return start(Options{}); }

  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<n>", for XOpenDisplay or $DISPLAY.
  const std::string& displayName() const { return displayName_; }
  pid_t pid() const { return pid_; }

  // Declares exactly these monitors, in this order (client-defined RandR 1.5 monitors; the first one
  // takes over the server's only output so no automatic monitor remains), then checks that
  // XRRGetMonitors reports them as the active ones. The server runs with -noreset, so they survive
  // this call's connection.
  Status setMonitors(const std::vector<ScreenRect>& monitors);

  // Removes the declared monitors and switches every CRTC off, leaving no active monitor (a machine
  // whose displays are all off or disconnected).
  Status switchOffAllMonitors();

  // The active monitors as XRRGetMonitors reports them, in its order.
  Result<std::vector<ScreenRect>> activeMonitors() const;

 private:
  Xvfb(pid_t pid, std::string displayName) : pid_(pid), displayName_(std::move(displayName)) {}

  pid_t pid_;
  std::string displayName_;
};

}  // namespace velmor::testing
