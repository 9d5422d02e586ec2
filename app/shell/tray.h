// The notification-area icon and its menu. It acts only through the hooks it is given, so tests
// can build it without an application. Without a tray host (a bare X server) the icon is simply
// not shown; the menu and the title timer work the same.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QSystemTrayIcon>

#include "app/shell/double_click_detector.h"

class QAction;
class QMenu;
class QTimer;

namespace velmor::shell {

inline constexpr char kTrayTooltip[] = "VelmorAI Remote Desktop";

struct TrayHooks {
  std::function<std::string()> deviceId;  // "" until the identity is loaded
  std::function<void()> showWindow;       // show and restore
  std::function<void()> openSettings;     // show, then tell the UI to open its settings page
  std::function<void()> quit;
  std::function<void(const std::string&)> copyText;
};

class Tray : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTitlePollMs = 500;

  explicit Tray(TrayHooks hooks, DoubleClickDetector::Clock clock = DoubleClickDetector::steadyNow,
                QObject* parent = nullptr);
  ~Tray() override;

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }

  // What a click on the icon does; public so tests can click without a tray host.
  void activate(QSystemTrayIcon::ActivationReason reason);

  // The 16 x 16 picture, drawn rather than loaded so the program carries no image file.
  static QIcon drawIcon();

 private:
  void copyDeviceId();
  void pollDeviceId();

  TrayHooks hooks_;
  DoubleClickDetector clicks_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
  QAction* idItem_;
  QTimer* titleTimer_;
};

}  // namespace velmor::shell
