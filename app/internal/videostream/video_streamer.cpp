/*
 * Forwards each public VideoStreamer call to a shared Impl that holds the pipeline, the
 * negotiation state and the rate control. The destructor calls stop(), so dropping the handle
 * tears the stream down. Impl lives in a shared_ptr so that work it posts to its own loop can hold
 * weak references, and that work does nothing once Impl is gone.
 */
#include "app/internal/videostream/video_streamer.h"

#include "app/internal/gst/runtime.h"
#include "app/internal/videostream/streamer_impl.h"

namespace velmor::videostream {

// GStreamer is initialised first, because the element check needs a running registry; the first
// failing step's status is returned.
Status checkAvailable() {
  if (Status st = gst::initialize(); !st) return st;
  return gst::requireElements({"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "srtpenc", "appsrc",
                               "rtph264pay", "rtpvp8pay", "vp8enc", "videoconvert"});
}

// peerDeviceId_ is declared before impl_, so it copies the id before the same string is moved into
// Impl.
VideoStreamer::VideoStreamer(std::string peerDeviceId, std::vector<ICEServerConfig> iceServers,
                             SignalSender send, VideoStreamerOptions options, StateCallback onState)
    : peerDeviceId_(peerDeviceId),
      impl_(std::make_shared<Impl>(std::move(peerDeviceId), std::move(iceServers), std::move(send),
                                   std::move(options), std::move(onState))) {}

VideoStreamer::~VideoStreamer() {
  impl_->stop();
}

Status VideoStreamer::start() {
  return impl_->start();
}

// Only the two inbound kinds are accepted; kOfferKind only ever goes out, so an incoming "offer"
// falls through to the unknown-kind error.
Status VideoStreamer::handleSignal(std::string_view kind, std::string_view data) {
  if (kind == kAnswerKind) return impl_->handleAnswer(data);
  if (kind == kIceKind) return impl_->handleCandidate(data);
  return Error{"unknown video signal kind: " + std::string(kind)};
}

void VideoStreamer::pushFrame(const FrameView& frame) {
  impl_->pushFrame(frame);
}

void VideoStreamer::stop() {
  impl_->stop();
}

VideoStreamerStats VideoStreamer::stats() const {
  return impl_->stats();
}

ConnectionState VideoStreamer::state() const {
  return impl_->state();
}

}  // namespace velmor::videostream
