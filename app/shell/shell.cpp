#include "app/shell/shell.h"

#include <memory>
#include <stop_token>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QWebEngineProfile>

#include "app/shell/engine_environment.h"
#include "app/shell/main_window.h"
#include "app/shell/page_bridge.h"
#include "app/shell/termination_signals.h"
#include "app/shell/tray.h"
#include "app/shell/ui_scheme.h"
#include "app/shell/web_profile.h"
#include "app/shell/window_controller.h"
#include "app/shell/window_operations.h"
#include "common/log.h"

namespace velmor::shell {
namespace {

// QApplication keeps references to these for its whole life.
int gArgc = 1;
char gArg0[] = "velmor-desktop";
char* gArgv[] = {gArg0, nullptr};

TrayHooks trayHooks(AppLifecycle& app, bridge::EventBus& events,
                    const std::shared_ptr<WindowController>& window) {
  return {
      .deviceId = [&app] { return app.deviceId(); },
      .showWindow = [window] { window->show(); },
      .openSettings =
          [window, &events] {
            window->show();
            events.emit("tray:open-settings");
          },
      .quit = [&app] { app.forceQuit(); },
      .copyText =
          [](const std::string& text) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
          },
  };
}

}  // namespace

int run(const AppFactory& makeApp, bridge::Catalogue& catalogue, bridge::EventBus& events,
        bridge::WsBridge::Options bridgeOptions, const std::filesystem::path& dataDir) {
  prepareWebEngineEnvironment();
  registerUiScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qtApp(gArgc, gArgv);
  QApplication::setApplicationName(QStringLiteral("VelmorAI Remote Desktop"));
  // Hiding the window to the tray must not end the program; only the close path does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(Tray::drawIcon());

  // Destroyed in reverse order: the window (with its page) before the profile and the bridge object.
  std::unique_ptr<QWebEngineProfile> profile(makeWebProfile(dataDir, nullptr));
  auto pageBridge = std::make_unique<PageBridge>(catalogue, events);
  auto window = std::make_unique<MainWindow>(profile.get(), pageBridge.get());
  auto controller = std::make_shared<WindowController>(window.get());
  registerWindowOperations(catalogue, controller);
  AppLifecycle& app = makeApp(*controller);
  controller->attach(app);

  auto loopback = bridge::WsBridge::start(catalogue, events, std::move(bridgeOptions));
  if (!loopback) {
    log::error("application error", {{"err", loopback.errorText()}});
    controller->detach();
    return 1;
  }

  Tray tray(trayHooks(app, events, controller));
  TerminationSignals signals([controller] { controller->quitWithoutAsking(); });

  window->loadUi();
  // The page loads either way, so the tray's items find it ready when the window is first shown.
  if (app.startMinimized()) {
    controller->hide();
  } else {
    window->show();
  }
  // startup does network I/O (registration), so it gets a thread of its own.
  std::stop_source shellScope;
  std::jthread starter([&app, scope = shellScope.get_token()] { app.startup(scope); });

  const int loopResult = QApplication::exec();

  shellScope.request_stop();
  starter.join();
  controller->detach();
  window.reset();            // drops GUI requests still queued, waking any call waiting on one
  loopback.value().reset();  // then waits for the loopback bridge's running calls
  pageBridge.reset();
  profile.reset();
  return loopResult == 0 ? 0 : 1;
}

}  // namespace velmor::shell
