// What the application asks of the desktop window. Headless runs have none.
#pragma once

#include <string>

namespace velmor {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void hide() = 0;
  virtual void show() = 0;
  // Asks the shell to end the application; the shell consults the before-close hook first.
  virtual void quit() = 0;
  virtual void setFullscreen(bool on) = 0;
  virtual void setClipboardText(const std::string& text) = 0;
};

}  // namespace velmor
