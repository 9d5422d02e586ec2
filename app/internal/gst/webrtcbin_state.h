// webrtcbin's "connection-state" property in our terms.
#pragma once

#include <glib-object.h>

#include "app/internal/gst/connection_state.h"

namespace velmor::gst {

// The current state of a webrtcbin element; "new" for a value this build does not know.
PeerConnectionState connectionStateOf(GObject* webrtcbin);

}  // namespace velmor::gst
