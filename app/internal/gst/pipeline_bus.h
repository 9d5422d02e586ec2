// A pipeline whose bus is never read: webrtcbin reports through signals and properties, but its
// messages would pile up unread on the bus.
#pragma once

#include <gst/gst.h>

#include "common/log.h"

namespace velmor::gst {

// Drops every message as it is posted; errors are first logged as `event` at `level`, with the
// element that posted them. `event` must outlive the pipeline (a literal).
void dropBusMessages(GstElement* pipeline, const char* event, log::Level level);

}  // namespace velmor::gst
