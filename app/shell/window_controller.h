// What the application and the UI ask of the window, from any thread: requests are posted to the
// GUI thread; the few that need an answer (dialogs, opening a URL) wait for it. After detach()
// every request does nothing (or answers as cancelled), so late calls from worker threads are safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app/lifecycle.h"
#include "app/app/window_control.h"
#include "common/result.h"

namespace velmor::shell {

class MainWindow;

class WindowController final : public WindowControl, public std::enable_shared_from_this<WindowController> {
 public:
  // GUI thread; owned by a shared_ptr (close decisions run on threads that hold it).
  // Connects the window's close requests to requestClose().
  explicit WindowController(MainWindow* window);
  ~WindowController() override;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // GUI thread, once: the application whose close hooks the window consults. The application is
  // built after this controller, since it is handed the window; until then a close just ends.
  void attach(AppLifecycle& app) { app_ = &app; }
  // GUI thread, before the window is deleted.
  void detach();

  // WindowControl; return at once. show() also restores a minimised window and raises it.
  void hide() override;
  void show() override;
  void quit() override;
  void setFullscreen(bool on) override;
  void setClipboardText(const std::string& text) override;

  // Hands an http or https URL to the desktop's browser; other schemes are refused.
  Status openUrl(const std::string& url);

  // Also "" when the window is gone.
  std::string openFileDialog(const std::string& title, const std::string& filterName,
                             const std::string& pattern) override;
  std::string saveFileDialog(const std::string& title, const std::string& defaultName,
                             const std::string& filterName, const std::string& pattern) override;

  // The close button or a quit request: asks the application on a worker thread whether to keep
  // running; if not, shuts it down and ends the event loop. Requests while one is pending are dropped.
  void requestClose();
  // A termination signal: shuts down and ends the event loop without asking.
  void quitWithoutAsking();

 private:
  using GuiTask = std::function<void(MainWindow*)>;
  // Runs `task` on the GUI thread later; false when detached.
  bool post(GuiTask task);
  // Runs `task` on the GUI thread and waits for it; nothing when detached before it ran.
  template <class T>
  std::optional<T> callOnGui(std::function<T(MainWindow*)> task);
  void finishOnWorker(bool ask);

  AppLifecycle* app_ = nullptr;
  std::mutex mu_;
  MainWindow* window_;                // null once detached
  std::atomic<bool> closing_{false};  // a close decision is pending (or the loop is ending)
  bool ending_ = false;               // GUI thread: the event loop was told to exit
};

}  // namespace velmor::shell
