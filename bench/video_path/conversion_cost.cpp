/*
 * Measures the CPU cost, per 1920×1080 frame, of turning BGRX into I420 in two ways: libyuv called
 * directly, and a GStreamer appsrc → videoconvert pipeline run with two threads and then one.
 * Process CPU time is read around each loop. A first pass that only generates frames gives the
 * generator's share, which is then taken out of every CPU figure. Wall time is kept only for the
 * two-thread pipeline.
 */
#include "bench/video_path/conversion_cost.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <libyuv/convert_from_argb.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/video_path/desktop_frames.h"

namespace velmor::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// User plus system time of the whole process in ms. Because it covers every thread, the CPU used
// by GStreamer's streaming threads is counted too.
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
         1e3;
}

// CPU ms and wall ms per frame through appsrc → videoconvert → I420 → fakesink.
std::pair<double, double> videoconvertCost(DesktopFrames& source, int frames, unsigned threads) {
  GError* err = nullptr;
  // With block=true and max-buffers=2, a push waits while two buffers are queued, so the loop
  // cannot run ahead of the conversion. sync=false lets fakesink take buffers without waiting for
  // their 30 fps timestamps, so the run goes as fast as the CPU allows.
  const std::string desc =
      "appsrc name=src is-live=false format=time block=true max-buffers=2 "
      "caps=video/x-raw,format=BGRx,width=" +
      std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
      ",framerate=30/1 ! videoconvert n-threads=" + std::to_string(threads) +
      " ! video/x-raw,format=I420 ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
  if (!pipeline) {
    g_clear_error(&err);
    return {0, 0};
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const size_t size = static_cast<size_t>(kWidth) * kHeight * 4;
  const double cpu0 = processCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    // The frame view is only borrowed, so the streamer copies it into a buffer first.
    const auto& px = source.make(static_cast<uint16_t>(i));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, px.data(), size);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 30;
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus* bus = gst_element_get_bus(pipeline);
  // The wait of up to 60 s for end-of-stream lets the timing include frames still inside the
  // pipeline. An error message also ends the wait, and the figures then cover however much was
  // converted.
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (msg) gst_message_unref(msg);
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = processCpuMs() - cpu0;
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pipeline);
  // The generator's share (a memcpy per frame) is measured below and taken out.
  return {cpu / frames, wall / frames};
}

}  // namespace

ConversionCost measureConversion(int frames) {
  gst_init(nullptr, nullptr);
  DesktopFrames source(kWidth, kHeight);
  ConversionCost cost;

  const double gen0 = processCpuMs();
  // This generation-only pass gives the generator's CPU per frame. Worked example: 120 frames
  // costing 240 ms of CPU give generatorMs = 2.
  for (int i = 0; i < frames; ++i) (void)source.make(static_cast<uint16_t>(i));
  const double generatorMs = (processCpuMs() - gen0) / frames;

  std::vector<uint8_t> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  const double cpu0 = processCpuMs();
  for (int i = 0; i < frames; ++i) {
    const auto& px = source.make(static_cast<uint16_t>(i));
    uint8_t* y = i420.data();
    // The Y plane is w×h bytes and U and V are each (w/2)×(h/2). Worked example: 2,073,600 +
    // 518,400 + 518,400 = 3,110,400 bytes, which is the w×h×3/2 size of the buffer.
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    libyuv::ARGBToI420(px.data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
  }
  cost.libyuvMs = (processCpuMs() - cpu0) / frames - generatorMs;

  auto [cpu2, wall2] = videoconvertCost(source, frames, 2);
  cost.videoconvertMs = cpu2 - generatorMs;
  cost.videoconvertWallMs = wall2;
  cost.videoconvert1Ms = videoconvertCost(source, frames, 1).first - generatorMs;
  return cost;
}

}  // namespace velmor::bench
