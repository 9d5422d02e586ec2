// Signal handlers whose user data is a weak reference to their C++ owner: a handler that fires on
// a GStreamer thread after the owner went finds nothing instead of freed memory.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/internal/gst/object_ref.h"

namespace velmor::gst {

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

  // Cuts every connection made so far; handlers already running finish.
  void disconnectAll();

 private:
  std::vector<std::pair<Ref<GObject>, gulong>> handlers_;
};

// The owner behind a handler's user data, or null when it is gone.
template <class T>
std::shared_ptr<T> owner(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

}  // namespace velmor::gst
