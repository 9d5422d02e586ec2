#include "app/internal/gst/signal_set.h"

namespace velmor::gst {

void SignalSet::disconnectAll() {
  for (auto& [instance, id] : handlers_) {
    if (g_signal_handler_is_connected(instance.get(), id)) g_signal_handler_disconnect(instance.get(), id);
  }
  handlers_.clear();
}

}  // namespace velmor::gst
