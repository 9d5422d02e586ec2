#include "app/shell/main_window.h"

#include <QCloseEvent>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/shell/ui_scheme.h"

namespace velmor::shell {
namespace {

const QColor kBackground(18, 18, 18, 255);

bool isMediaCapture(QWebEnginePage::Feature feature) {
  return feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture ||
         feature == QWebEnginePage::MediaAudioVideoCapture;
}

}  // namespace

MainWindow::MainWindow(QWebEngineProfile* profile, QObject* bridgeObject) : view_(new QWebEngineView(this)) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(kWindowWidth, kWindowHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  setPalette(pal);
  setAutoFillBackground(true);

  auto* page = new QWebEnginePage(profile, view_);
  page->setBackgroundColor(kBackground);
  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bridge"), bridgeObject);
  page->setWebChannel(channel);

  // Only our own page may capture media; anything else the page or an embedded frame asks for is refused.
  connect(page, &QWebEnginePage::featurePermissionRequested, page,
          [page](const QUrl& origin, QWebEnginePage::Feature feature) {
            const bool ours = origin.scheme() == QLatin1String(kUiScheme);
            page->setFeaturePermission(origin, feature,
                                       ours && isMediaCapture(feature)
                                           ? QWebEnginePage::PermissionGrantedByUser
                                           : QWebEnginePage::PermissionDeniedByUser);
          });

  view_->setPage(page);
  setCentralWidget(view_);
}

// The page must go before the profile it uses; the view owns it, and the caller deletes the
// profile after this window.
MainWindow::~MainWindow() = default;

void MainWindow::loadUi() {
  view_->setUrl(uiStartUrl());
}

QWebEnginePage* MainWindow::page() const {
  return view_->page();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  Q_EMIT closeRequested();
}

}  // namespace velmor::shell
