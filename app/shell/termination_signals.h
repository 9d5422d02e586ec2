// SIGTERM and SIGINT end the windowed program cleanly (session closed, peer told) instead of
// killing it: a self-pipe turns the signal into a call on the GUI thread.
#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace velmor::shell {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; `onSignal` runs on the GUI thread. One instance per process.
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  // Restores the default handlers.
  ~TerminationSignals() override;

 private:
  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmor::shell
