#include "app/internal/gst/pipeline_bus.h"

namespace velmor::gst {
namespace {

struct ErrorLog {
  const char* event;
  log::Level level;
};

GstBusSyncReply dropMessage(GstBus*, GstMessage* message, gpointer data) {
  const auto* how = static_cast<const ErrorLog*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && log::enabled(how->level)) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    const GstObject* src = GST_MESSAGE_SRC(message);
    const char* element = src && GST_OBJECT_NAME(src) ? GST_OBJECT_NAME(src) : "";
    log::write(how->level, how->event,
               {{"element", element}, {"err", err && err->message ? err->message : ""}});
    g_clear_error(&err);
  }
  // A sync handler that drops a message owns it; leaked, it keeps its source element (and the
  // pipeline) alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace

void dropBusMessages(GstElement* pipeline, const char* event, log::Level level) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, dropMessage, new ErrorLog{event, level},
                           [](gpointer data) { delete static_cast<ErrorLog*>(data); });
  gst_object_unref(bus);
}

}  // namespace velmor::gst
