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
  // Modal native file dialogs with one filter (a name such as "JSON Book" and a pattern such as
  // "*.json"); they block the calling thread and answer "" when the user cancels.
  virtual std::string openFileDialog(const std::string& title, const std::string& filterName,
                                     const std::string& pattern) = 0;
  virtual std::string saveFileDialog(const std::string& title, const std::string& defaultName,
                                     const std::string& filterName, const std::string& pattern) = 0;
};

}  // namespace velmor
