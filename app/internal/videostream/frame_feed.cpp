#include "app/internal/videostream/frame_feed.h"

#include <gst/app/gstappsrc.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <utility>

#include "app/internal/videostream/encoder_branch.h"
#include "app/internal/videostream/rate_controller.h"
#include "common/log.h"

namespace velmor::videostream {
namespace {

// What the caps announce. The real rate varies (up to 60 fps, nothing on a still screen); the
// streamer scales the bitrate of encoders that go by this number instead of the timestamps.
constexpr int kNominalFps = 30;
// A frame that comes a little early for the frame-rate limit is still taken: the capture loop's
// ticks jitter by a few milliseconds.
constexpr GstClockTime kPacingSlack = 4 * GST_MSECOND;

// The size sent for a captured `width`×`height` at scale `step`: at most 1920×1080, then scaled.
std::pair<int, int> sentSize(int width, int height, int step) {
  if (width > kMaxFrameWidth || height > kMaxFrameHeight) {
    width = kMaxFrameWidth;
    height = kMaxFrameHeight;
  }
  step = std::clamp(step, 0, kScaleSteps - 1);
  width = width * kScaleNum[step] / kScaleDen[step];
  height = height * kScaleNum[step] / kScaleDen[step];
  // 4:2:0 needs even sizes; an odd last column or row is left out.
  return {std::max(2, width & ~1), std::max(2, height & ~1)};
}

// The pipeline's running time now: what a frame captured at this moment is stamped with.
GstClockTime runningTimeNow(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (!clock) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

}  // namespace

void FrameFeed::attach(GstElement* appsrc, ColorConversion conversion) {
  std::lock_guard lock(mu_);
  if (appsrc_) gst_object_unref(appsrc_);
  appsrc_ = GST_ELEMENT(gst_object_ref(appsrc));
  conversion_ = conversion;
  width_ = height_ = 0;
  lastPushed_ = GST_CLOCK_TIME_NONE;
  releasePool();
}

void FrameFeed::setOpen(bool open) {
  std::lock_guard lock(mu_);
  open_ = open;
}

void FrameFeed::setLimits(int maxFps, int scaleStep) {
  std::lock_guard lock(mu_);
  maxFps_ = std::max(1, maxFps);
  scaleStep_ = scaleStep;
}

void FrameFeed::detach() {
  std::lock_guard lock(mu_);
  open_ = false;
  releasePool();
  if (appsrc_) gst_object_unref(appsrc_);
  appsrc_ = nullptr;
}

void FrameFeed::releasePool() {
  if (!pool_) return;
  gst_buffer_pool_set_active(pool_, FALSE);
  gst_object_unref(pool_);
  pool_ = nullptr;
}

bool FrameFeed::reconfigure(int width, int height) {
  releasePool();
  const GstVideoFormat format =
      conversion_ == ColorConversion::kLibyuv ? GST_VIDEO_FORMAT_I420 : GST_VIDEO_FORMAT_BGRx;
  gst_video_info_set_format(&info_, format, static_cast<guint>(width), static_cast<guint>(height));
  if (format == GST_VIDEO_FORMAT_I420) {
    // libyuv converts with the BT.601 matrix; saying so lets the encoder signal it to the viewer,
    // which would otherwise assume BT.709 for HD sizes and shift every colour.
    gst_video_colorimetry_from_string(&info_.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
  }
  GST_VIDEO_INFO_FPS_N(&info_) = kNominalFps;
  GST_VIDEO_INFO_FPS_D(&info_) = 1;
  GstCaps* caps = gst_video_info_to_caps(&info_);

  pool_ = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool_);
  gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info_)), 2, 0);
  const bool pooled = gst_buffer_pool_set_config(pool_, config) && gst_buffer_pool_set_active(pool_, TRUE);
  if (!pooled) {
    gst_caps_unref(caps);
    releasePool();
    return false;
  }
  // The encoder sees the new caps before the first frame of the new size and starts that size with
  // a keyframe; the viewer then shows the new size (a display switch, say 1280×1024 → 1280×800).
  gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
  gst_caps_unref(caps);
  width_ = width;
  height_ = height;
  log::debug("video frame size", {{"width", width}, {"height", height}});
  return true;
}

void FrameFeed::push(const FrameView& input) {
  counters_->framesIn++;
  counters_->sourcePixels = static_cast<int64_t>(input.width) * input.height;
  std::lock_guard lock(mu_);
  if (!appsrc_ || !open_) {
    counters_->framesIdle++;
    return;
  }
  if (!input.data || input.width < 2 || input.height < 2 || input.stride < input.width * 4) {
    counters_->framesDropped++;
    return;
  }
  // Skip rather than queue: a queued frame would only be older by the time the encoder took it.
  if (gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) >= kMaxQueuedFrames) {
    counters_->framesDropped++;
    return;
  }
  const GstClockTime captured = runningTimeNow(appsrc_);
  if (GST_CLOCK_TIME_IS_VALID(lastPushed_) && GST_CLOCK_TIME_IS_VALID(captured) && captured > lastPushed_ &&
      captured - lastPushed_ + kPacingSlack < GST_SECOND / static_cast<GstClockTime>(maxFps_)) {
    counters_->framesLimited++;
    return;
  }

  FrameView frame = input;
  const auto [width, height] = sentSize(frame.width, frame.height, scaleStep_);
  if (width < (frame.width & ~1) || height < (frame.height & ~1)) {
    scaled_.resize(static_cast<size_t>(width) * height * 4);
    libyuv::ARGBScale(frame.data, frame.stride, frame.width, frame.height, scaled_.data(), width * 4, width,
                      height, libyuv::kFilterBilinear);
    frame = {scaled_.data(), width, height, width * 4};
  }
  if ((width != width_ || height != height_) && !reconfigure(width, height)) {
    counters_->framesDropped++;
    return;
  }

  GstBuffer* buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(pool_, &buffer, nullptr) != GST_FLOW_OK || !buffer) {
    counters_->framesDropped++;
    return;
  }
  GstVideoFrame out;
  if (!gst_video_frame_map(&out, &info_, buffer, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    counters_->framesDropped++;
    return;
  }
  if (conversion_ == ColorConversion::kLibyuv) {
    // libyuv's "ARGB" is B, G, R, A in memory: our BGRX.
    libyuv::ARGBToI420(
        frame.data, frame.stride, static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
        GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0), static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 1)),
        GST_VIDEO_FRAME_PLANE_STRIDE(&out, 1), static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 2)),
        GST_VIDEO_FRAME_PLANE_STRIDE(&out, 2), width, height);
  } else {
    libyuv::CopyPlane(frame.data, frame.stride, static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                      GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0), width * 4, height);
  }
  gst_video_frame_unmap(&out);

  GST_BUFFER_PTS(buffer) = captured;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK) {  // takes the buffer
    counters_->framesQueued++;
    lastPushed_ = captured;
  } else {
    counters_->framesDropped++;
  }
}

}  // namespace velmor::videostream
