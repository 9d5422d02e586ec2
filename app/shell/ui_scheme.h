// The URL scheme that serves the embedded web UI to the window: velmor://app/index.html.
// A scheme of our own (not qrc: or file:) gives the page a stable secure origin, so module
// scripts, local storage and WebRTC behave as on an https page.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace velmor::shell {

inline constexpr char kUiScheme[] = "velmor";

QUrl uiStartUrl();

// Must run before QApplication exists.
void registerUiScheme();

class UiSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace velmor::shell
