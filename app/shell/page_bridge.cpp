/*
 * Connects the page to the backend: send() runs each call message through the catalogue on the
 * bridge's call pool, and answers and event-bus events both reach the page through one shared
 * outbox. The outbox queues them onto the GUI thread as message() signals. The destructor
 * unsubscribes and closes the outbox, so anything arriving later is dropped.
 */
#include "app/shell/page_bridge.h"

#include "app/bridge/protocol.h"

namespace velmor::shell {

void PageOutbox::post(const std::string& text) {
  std::lock_guard lock(mu_);
  // Null after close(): the bridge is being destroyed, so the text is dropped.
  if (!target_) return;
  // A queued call on a context object is dropped by Qt if the object is deleted first.
  QMetaObject::invokeMethod(
      target_, [target = target_, text = QString::fromStdString(text)] { Q_EMIT target->message(text); },
      Qt::QueuedConnection);
}

void PageOutbox::close() {
  std::lock_guard lock(mu_);
  target_ = nullptr;
}

PageBridge::PageBridge(const bridge::Catalogue& catalogue, bridge::EventBus& events, QObject* parent)
    : QObject(parent), catalogue_(catalogue), events_(events), outbox_(std::make_shared<PageOutbox>(this)) {
  subscription_ =
      events_.subscribe([outbox = outbox_](const std::string& name, const nlohmann::json& payload) {
        outbox->post(bridge::encodeEvent(name, payload));
      });
}

PageBridge::~PageBridge() {
  events_.unsubscribe(subscription_);
  outbox_->close();
}

void PageBridge::send(const QString& text) {
  // The answer callback holds the shared outbox, not this, so a late answer after destruction is
  // still safe to deliver into.
  bridge::dispatchMessage(catalogue_, calls_, text.toStdString(),
                          [outbox = outbox_](const std::string& answer) { outbox->post(answer); });
}

}  // namespace velmor::shell
