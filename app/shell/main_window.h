// The one top-level window: the web view showing the embedded UI, with the bridge object
// published on its QWebChannel. Closing it is only a request; WindowController decides.
#pragma once

#include <QMainWindow>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace velmor::shell {

inline constexpr char kWindowTitle[] = "VelmorAI Remote Desktop (Beta)";
inline constexpr int kWindowWidth = 1024;
inline constexpr int kWindowHeight = 768;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `bridgeObject` is published to the page as "bridge"; `profile` must outlive the window.
  MainWindow(QWebEngineProfile* profile, QObject* bridgeObject);
  ~MainWindow() override;

  void loadUi();
  QWebEnginePage* page() const;

 Q_SIGNALS:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
};

}  // namespace velmor::shell
