// Notifications shown by the desktop (a bubble or a banner of the session's notification service),
// for events that happen while the user may not be looking at the window.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace velmor::platform {

struct DesktopNotification {
  std::string summary;
  std::string body;
  // The program plays its own sounds: the notification asks the service not to add one.
  bool silent = true;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Blocks until the service answered (at most a few seconds); call it off any thread that must
  // stay responsive. Errors: "desktop notification: <cause>", e.g. when the session has no
  // notification service or no session bus at all.
  virtual Status notify(const DesktopNotification& n) = 0;
};

std::unique_ptr<DesktopNotifier> makeDesktopNotifier();

}  // namespace velmor::platform
