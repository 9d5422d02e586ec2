// The window's bridge transport: one QObject published on the QWebChannel as "bridge". The page
// calls send(text) with a call message and receives answers and events through the message(text)
// signal; both carry the text format of app/bridge/protocol.h.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QString>

#include "app/bridge/call_pool.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"

namespace velmor::shell {

class PageBridge;

// Answers come back on the call pool's workers and events on any backend thread; this
// handle posts them to the GUI thread for as long as the bridge object exists, and drops them after.
class PageOutbox {
 public:
  explicit PageOutbox(PageBridge* target) : target_(target) {}
  void post(const std::string& text);  // any thread
  void close();                        // GUI thread, before the target goes away

 private:
  std::mutex mu_;
  PageBridge* target_;
};

class PageBridge : public QObject {
  Q_OBJECT

 public:
  // Forwards every event of `events` to the page until destroyed.
  PageBridge(const bridge::Catalogue& catalogue, bridge::EventBus& events, QObject* parent = nullptr);
  // Waits for the calls still running; their answers are dropped.
  ~PageBridge() override;

  // Called by the page: one call message. Runs the operation on a worker of the bridge's pool; the
  // answer arrives later as message() (a "bridge busy" rejection when the pool is full).
  Q_INVOKABLE void send(const QString& text);

 Q_SIGNALS:
  void message(const QString& text);

 private:
  const bridge::Catalogue& catalogue_;
  bridge::EventBus& events_;
  std::shared_ptr<PageOutbox> outbox_;
  int subscription_ = 0;
  // Destroyed first, after the outbox is closed: a call still running finishes into the void.
  bridge::CallPool calls_;
};

}  // namespace velmor::shell
