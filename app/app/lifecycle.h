// What the desktop shell needs of the application: the hooks of its window's life and the
// device ID for the tray. The shell knows nothing else of App.
#pragma once

#include <stop_token>
#include <string>

namespace velmor {

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  // Runs the start-up steps; called once on a thread of its own. Cancelling `shellScope` ends
  // the application scope.
  virtual void startup(std::stop_token shellScope) = 0;
  // Ends every background task and closes the active session.
  virtual void shutdown() = 0;
  // Asked when the window is about to close: true keeps the program running (hidden to the tray).
  virtual bool onBeforeClose() = 0;
  // Quits without the close-to-tray question (the tray's quit).
  virtual void forceQuit() = 0;
  virtual std::string deviceId() = 0;
  // Whether the window starts hidden (to the tray, or minimised where there is no tray); read once,
  // before the window is first shown.
  virtual bool startMinimized() = 0;
};

}  // namespace velmor
