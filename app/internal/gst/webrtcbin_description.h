// webrtcbin's own description made and set: the step both the data peer and the video streamer take
// before their description goes to the other side.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <string>

#include "app/internal/gst/promise.h"
#include "common/result.h"

namespace velmor::gst {

// Has webrtcbin create an offer (or an answer), sets it as its local description and returns the
// SDP text. Each wait is bounded by `timeout` and cut short by `promises`; errors name the step that
// failed ("create offer: ...", "set local description: ...").
Result<std::string> createLocalDescription(GstElement* webrtcbin, PromiseSet& promises, bool offer,
                                           std::chrono::milliseconds timeout);

}  // namespace velmor::gst
