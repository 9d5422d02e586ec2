#include "app/internal/gst/promise.h"

#include <condition_variable>

namespace velmor::gst {

void PromiseSet::add(GstPromise* p) {
  std::lock_guard lock(mu_);
  if (interrupted_) {
    gst_promise_interrupt(p);
    return;
  }
  pending_.insert(p);
}

void PromiseSet::remove(GstPromise* p) {
  std::lock_guard lock(mu_);
  pending_.erase(p);
}

void PromiseSet::interruptAll() {
  std::lock_guard lock(mu_);
  interrupted_ = true;
  for (GstPromise* p : pending_) gst_promise_interrupt(p);
}

struct Reply::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool changed = false;
};

Reply::Reply(PromiseSet& set) : set_(set), waiter_(std::make_shared<Waiter>()) {
  // The change callback may run after the wait gave up, so it holds its own share of the state.
  promise_ = gst_promise_new_with_change_func(
      [](GstPromise*, gpointer data) {
        auto& w = **static_cast<std::shared_ptr<Waiter>*>(data);
        std::lock_guard lock(w.mu);
        w.changed = true;
        w.cv.notify_all();
      },
      new std::shared_ptr<Waiter>(waiter_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
  set_.add(promise_);
}

Reply::~Reply() {
  set_.remove(promise_);
  gst_promise_unref(promise_);
}

Result<const GstStructure*> Reply::wait(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(waiter_->mu);
    if (!waiter_->cv.wait_for(lock, timeout, [&] { return waiter_->changed; })) {
      lock.unlock();
      gst_promise_interrupt(promise_);
      return Error{"timed out waiting for webrtcbin"};
    }
  }
  switch (gst_promise_wait(promise_)) {  // already decided: returns at once
    case GST_PROMISE_RESULT_REPLIED:
      break;
    case GST_PROMISE_RESULT_INTERRUPTED:
      return Error{set_.interruptedText()};
    default:
      return Error{"webrtcbin gave no reply"};
  }
  const GstStructure* reply = gst_promise_get_reply(promise_);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    Error e{err && err->message ? err->message : "webrtcbin error"};
    g_clear_error(&err);
    return e;
  }
  return reply;
}

}  // namespace velmor::gst
