// The sending half of the pipeline for the codec the viewer chose: appsrc → [videoconvert] →
// encoder → payloader → RTP caps → webrtcbin's sink pad. Built once the answer is known, inside the
// running pipeline. Private to this component.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/internal/videostream/codec_negotiation.h"
#include "app/internal/videostream/stream_counters.h"
#include "app/internal/videostream/video_streamer.h"
#include "common/result.h"

namespace velmor::videostream {

struct BranchSpec {
  OfferedCodec codec;
  uint32_t ssrc = 0;
  int bitrateKbps = 8000;
  int keyframeIntervalFrames = 90;
  bool hardwareEncoders = true;
  ColorConversion conversion = ColorConversion::kLibyuv;
};

// Frames that may wait in appsrc while the encoder works on one: more would only add delay.
inline constexpr guint kMaxQueuedFrames = 1;

class EncoderBranch {
 public:
  // Adds the elements to `bin`, links them to `webrtcSink` and starts them. On failure nothing is
  // left in the bin.
  static Result<std::unique_ptr<EncoderBranch>> build(GstBin* bin, GstPad* webrtcSink, const BranchSpec& spec,
                                                      const std::shared_ptr<StreamCounters>& counters);
  ~EncoderBranch();
  EncoderBranch(const EncoderBranch&) = delete;
  EncoderBranch& operator=(const EncoderBranch&) = delete;

  GstElement* appsrc() const { return appsrc_; }
  const std::string& encoderName() const { return encoderName_; }
  // Asks the encoder for a keyframe (with headers) as soon as possible.
  void forceKeyframe();

 private:
  EncoderBranch() = default;

  GstElement* appsrc_ = nullptr;   // referenced
  GstElement* encoder_ = nullptr;  // referenced
  std::string encoderName_;
  unsigned keyframeRequests_ = 0;
};

}  // namespace velmor::videostream
