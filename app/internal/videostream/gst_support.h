// GStreamer set-up and the small RAII helpers the streamer needs: object references, signal
// handlers bound to a weak owner, and waiting for webrtcbin's promises with a limit. Private to
// this component.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velmor::videostream::gst {

// Initialises GStreamer once per process and checks that the WebRTC elements are installed.
Status ensureInitialized();

// True when an element of that name is registered.
bool hasElement(const char* factory);

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Sets a property from its text form (enums by nick, numbers, booleans) when the element has it.
void setIfPresent(GstElement* element, const char* property, const char* value);

// Signal handlers whose user data is a weak reference to their C++ owner: a handler that fires on
// a GStreamer thread after the owner went finds nothing instead of freed memory.
class SignalSet {
 public:
  SignalSet() = default;
  ~SignalSet() { disconnectAll(); }
  SignalSet(const SignalSet&) = delete;
  SignalSet& operator=(const SignalSet&) = delete;

  template <class T>
  void connect(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<T>& owner) {
    auto* weak = new std::weak_ptr<T>(owner);
    const gulong id = g_signal_connect_data(
        instance, signal, callback, weak,
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); }, GConnectFlags{});
    handlers_.emplace_back(G_OBJECT(g_object_ref(instance)), id);
  }
  void disconnectAll();

 private:
  std::vector<std::pair<GObject*, gulong>> handlers_;
};

template <class T>
std::shared_ptr<T> owner(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

// Promises handed to webrtcbin that someone waits for, so that stop() can end every wait: a
// stopped webrtcbin never answers.
class PromiseSet {
 public:
  void add(GstPromise* p);
  void remove(GstPromise* p);
  void interruptAll();  // this one and every later one

 private:
  std::mutex mu_;
  std::set<GstPromise*> pending_;
  bool interrupted_ = false;
};

// One promise passed to an action signal of webrtcbin, and the wait for its reply.
class Reply {
 public:
  explicit Reply(PromiseSet& set);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  GstPromise* promise() const { return promise_; }
  // The reply (owned by the promise; may be null), or an error on time-out, interruption or an
  // "error" field in the reply.
  Result<const GstStructure*> wait(std::chrono::milliseconds timeout);

 private:
  struct Waiter;
  PromiseSet& set_;
  std::shared_ptr<Waiter> waiter_;
  GstPromise* promise_;
};

}  // namespace velmor::videostream::gst
