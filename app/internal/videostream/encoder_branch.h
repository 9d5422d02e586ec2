// The sending half of the pipeline for the codec the viewer chose: appsrc → [videoconvert] →
// encoder → payloader → RTP caps → pacing queue → webrtcbin's sink pad. Built once the answer is known,
// inside the running pipeline. Private to this component.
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
  int keyframeIntervalFrames = 1800;  // see VideoStreamerOptions
  bool hardwareEncoders = true;
  ColorConversion conversion = ColorConversion::kLibyuv;
};

struct Pacer;  // encoder_branch.cpp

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
  // Changes the encoder's target while it runs, from the next frame on.
  void setBitrate(int kbps);
  // Whether the encoder sizes frames from the nominal frame rate of the caps rather than from the
  // frames' timestamps: then a different real rate needs a scaled bitrate to hit the target.
  bool ratesByNominalFps() const;
  // Packets leave at most at this rate (0: as fast as they come), so that a large frame does not
  // arrive at a slow link's buffer all at once and overflow it.
  void setPacingKbps(int kbps);

 private:
  EncoderBranch() = default;

  GstElement* appsrc_ = nullptr;   // referenced
  GstElement* encoder_ = nullptr;  // referenced
  std::string encoderName_;
  unsigned keyframeRequests_ = 0;
  std::shared_ptr<Pacer> pacer_;
};

}  // namespace velmor::videostream
