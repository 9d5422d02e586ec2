#include "app/shell/window_controller.h"

#include <future>
#include <thread>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>

#include "app/shell/main_window.h"

namespace velmor::shell {
namespace {

bool onGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
}

QString filterText(const std::string& name, const std::string& pattern) {
  return QString::fromStdString(name) + QStringLiteral(" (") + QString::fromStdString(pattern) +
         QStringLiteral(")");
}

}  // namespace

WindowController::WindowController(MainWindow* window) : window_(window) {
  QObject::connect(window, &MainWindow::closeRequested, window, [this] { requestClose(); });
}

WindowController::~WindowController() = default;

void WindowController::detach() {
  std::lock_guard lock(mu_);
  window_ = nullptr;
}

bool WindowController::post(GuiTask task) {
  std::lock_guard lock(mu_);
  if (!window_) return false;
  // Queued on the window: Qt drops the call if the window is deleted before it runs, and
  // detach() cannot complete while this lock is held, so the window outlives this line.
  QMetaObject::invokeMethod(
      window_, [w = window_, task = std::move(task)] { task(w); }, Qt::QueuedConnection);
  return true;
}

template <class T>
std::optional<T> WindowController::callOnGui(std::function<T(MainWindow*)> task) {
  if (onGuiThread()) {
    MainWindow* window = nullptr;
    {
      std::lock_guard lock(mu_);
      window = window_;
    }
    if (!window) return std::nullopt;
    return task(window);
  }
  // A task dropped unrun (window deleted) destroys its promise, which wakes the waiter.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  if (!post([promise, task = std::move(task)](MainWindow* w) { promise->set_value(task(w)); }))
    return std::nullopt;
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void WindowController::hide() {
  post([](MainWindow* w) {
    // Without a tray host (a stock GNOME session, for one) a hidden window could not be brought
    // back; minimised, it stays on the taskbar and the program keeps running.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      w->hide();
    } else {
      w->showMinimized();
    }
  });
}

void WindowController::show() {
  post([](MainWindow* w) {
    if (w->isMinimized()) {
      w->showNormal();
    } else {
      w->show();
    }
    w->raise();
    w->activateWindow();
  });
}

void WindowController::setFullscreen(bool on) {
  post([on](MainWindow* w) {
    if (on) {
      w->showFullScreen();
    } else {
      w->showNormal();
    }
  });
}

void WindowController::setClipboardText(const std::string& text) {
  post([text = QString::fromStdString(text)](MainWindow*) { QGuiApplication::clipboard()->setText(text); });
}

Status WindowController::openUrl(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    return Error{"open url: only http and https addresses can be opened"};
  }
  auto opened = callOnGui<bool>([parsed](MainWindow*) { return QDesktopServices::openUrl(parsed); });
  if (!opened) return Error{"open url: window closed"};
  if (!*opened) return Error{"open url: no browser accepted the address"};
  return {};
}

std::string WindowController::openFileDialog(const std::string& title, const std::string& filterName,
                                             const std::string& pattern) {
  auto path = callOnGui<QString>([&](MainWindow* w) {
    return QFileDialog::getOpenFileName(w->isVisible() ? w : nullptr, QString::fromStdString(title),
                                        QString(), filterText(filterName, pattern));
  });
  return path ? path->toStdString() : std::string();
}

std::string WindowController::saveFileDialog(const std::string& title, const std::string& defaultName,
                                             const std::string& filterName, const std::string& pattern) {
  auto path = callOnGui<QString>([&](MainWindow* w) {
    return QFileDialog::getSaveFileName(w->isVisible() ? w : nullptr, QString::fromStdString(title),
                                        QString::fromStdString(defaultName), filterText(filterName, pattern));
  });
  return path ? path->toStdString() : std::string();
}

void WindowController::quit() {
  post([this](MainWindow*) { requestClose(); });
}

void WindowController::requestClose() {
  if (!onGuiThread()) {
    quit();
    return;
  }
  if (closing_.exchange(true)) return;
  // Closing a session may take a while, so the GUI keeps running meanwhile. Detached, holding
  // the controller: the GUI thread never waits for it.
  std::thread([self = shared_from_this()] { self->finishOnWorker(true); }).detach();
}

void WindowController::quitWithoutAsking() {
  // A pending close request may still say "keep running"; the signal overrides it.
  closing_ = true;
  std::thread([self = shared_from_this()] { self->finishOnWorker(false); }).detach();
}

void WindowController::finishOnWorker(bool ask) {
  const bool keepRunning = ask && app_ && app_->onBeforeClose();
  if (!keepRunning && app_) app_->shutdown();
  const bool posted = post([this, keepRunning](MainWindow*) {
    if (ending_) return;
    if (keepRunning) {
      closing_ = false;
      return;
    }
    ending_ = true;
    // exit(), not quit(): Qt 6's quit() first sends close events to the visible windows, which
    // would come back here as a new close request instead of ending the loop.
    QCoreApplication::exit(0);
  });
  if (!posted) closing_ = false;
}

}  // namespace velmor::shell
