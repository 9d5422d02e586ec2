// GStreamer set-up shared by every peer, and small RAII helpers for GObject references and signal
// handlers. Private to this component.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velmor::webrtc::gst {

// Initialises GStreamer once per process and checks that webrtcbin and its ICE, DTLS and SCTP
// elements are installed.
Status ensureInitialized();
// Loads the webrtcbin plugin and its libraries, and makes the process-wide DTLS certificate (an RSA
// key) that every webrtcbin in the process shares; otherwise both happen during the first
// connection. Requires ensureInitialized().
Status preloadElements();

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Connects signal handlers whose user data is a weak reference to a C++ owner, so that a handler
// that fires late finds its owner gone instead of freed. Remembers every connection so they can all
// be cut in one go.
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
    handlers_.emplace_back(Ref<GObject>(G_OBJECT(g_object_ref(instance))), id);
  }

  void disconnectAll() {
    for (auto& [instance, id] : handlers_) {
      if (g_signal_handler_is_connected(instance.get(), id)) g_signal_handler_disconnect(instance.get(), id);
    }
    handlers_.clear();
  }

 private:
  std::vector<std::pair<Ref<GObject>, gulong>> handlers_;
};

// The owner behind a handler's user data, or null when it is gone.
template <class T>
std::shared_ptr<T> owner(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

}  // namespace velmor::webrtc::gst
