// The agent's screen as a WebRTC video track: captured BGRX frames are encoded (H.264, or VP8 when
// the viewer cannot take H.264) and sent from a send-only peer connection to the operator's
// browser, which answers it like the page's canvas streamer. Signals use the browser's JSON forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/gst/connection_state.h"
#include "common/ice_server.h"
#include "common/result.h"

namespace velmor::videostream {

// One captured frame: 8-bit BGRX (blue first in memory, fourth byte ignored), rows `stride` bytes
// apart. Borrowed for the duration of pushFrame() only.
struct FrameView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

enum class VideoCodec { kH264, kVP8 };

// Where BGRX becomes the encoder's I420: in libyuv on the pushing thread (the default; measured
// cheaper, see bench/video_path) or in a multi-threaded videoconvert inside the pipeline.
enum class ColorConversion { kLibyuv, kVideoconvert };

struct VideoStreamerOptions {
  // Offered in this order of preference; the viewer's answer picks. One entry offers only that one.
  std::vector<VideoCodec> codecs{VideoCodec::kH264, VideoCodec::kVP8};
  // With congestion control, the highest target it may choose; without, the fixed target.
  // Clamped to 300..20,000 kbit/s.
  int bitrateKbps = 8000;
  // Follow the viewer's receiver reports (loss, round-trip time): lower the bitrate, then the frame
  // rate, then the picture size when the link cannot carry more; raise them again when it can.
  bool congestionControl = true;
  // Frames per second never exceeded, whatever the capture loop pushes.
  int maxFps = 60;
  // Loopback-only networks (tests): libnice gathers no loopback candidates unless told to.
  bool addLoopbackCandidates = false;
  // Try vaapi/va/nvenc H.264 encoders first when their elements exist and open.
  bool hardwareEncoders = true;
  // The encoder's own keyframe interval, a minute or so of moving screen; the viewer asks for a
  // keyframe whenever it lost one it needs. A keyframe costs sharpness: it starts a still picture
  // over from the encoder's current budget, and the copies after it sharpen it again only slowly
  // once the screen has been still for a while (two a second).
  int keyframeIntervalFrames = 1800;
  ColorConversion conversion = ColorConversion::kLibyuv;
};

// Whether this machine can stream at all: GStreamer starts and its WebRTC, RTP and encoder
// elements are installed. Checked once per process.
Status checkAvailable();

using ConnectionState = gst::PeerConnectionState;
using gst::connectionStateName;

struct VideoStreamerStats {
  uint64_t framesIn = 0;       // every pushFrame() call
  uint64_t framesIdle = 0;     // arrived while not connected: not encoded
  uint64_t framesDropped = 0;  // encoder still busy with earlier frames: skipped, never queued
  uint64_t framesLimited = 0;  // above the frame rate the link allows now: skipped
  uint64_t framesQueued = 0;   // handed to the encoder
  uint64_t framesEncoded = 0;  // left the encoder
  std::string codec;           // "H264" or "VP8" once the answer chose; empty before
  std::string encoder;         // the encoder element in use, e.g. "x264enc"
  // The congestion control's latest choice (the fixed one without it) and what it heard last.
  int targetKbps = 0;
  int maxFps = 0;
  int scaleStep = 0;     // 0 = full size; see rate_controller.h
  double sentKbps = 0;   // measured over the last second
  double lossShare = 0;  // of the viewer's latest report
  double rttMs = -1;     // of the viewer's latest report; -1 before one
};

// Signals going out: kind "offer" (session description JSON {"type","sdp"}) or "ice" (candidate
// JSON {"candidate","sdpMid","sdpMLineIndex"}). Called without any lock of the streamer held, on
// the thread of start() for the offer and on the streamer's own thread for candidates.
using SignalSender = std::function<Status(std::string kind, std::string data)>;
// Called on the streamer's own thread with each change; it may call stop().
using StateCallback = std::function<void(ConnectionState)>;

class VideoStreamer {
 public:
  static constexpr const char* kOfferKind = "offer";
  static constexpr const char* kAnswerKind = "answer";
  static constexpr const char* kIceKind = "ice";

  VideoStreamer(std::string peerDeviceId, std::vector<ICEServerConfig> iceServers, SignalSender send,
                VideoStreamerOptions options = {}, StateCallback onState = {});
  ~VideoStreamer();  // stop()
  VideoStreamer(const VideoStreamer&) = delete;
  VideoStreamer& operator=(const VideoStreamer&) = delete;

  // Builds the pipeline, creates the offer and sends it. Once only; fails after stop().
  Status start();
  // Applies the viewer's "answer" (which also picks the codec) or one of its "ice" candidates.
  // Candidates that come before the answer are kept and applied after it.
  Status handleSignal(std::string_view kind, std::string_view data);
  // Encodes the frame when connected and the encoder is free; otherwise counts it and returns at
  // once. Never blocks on the network. Called by one thread at a time (the capture loop).
  void pushFrame(const FrameView& frame);
  // Tears everything down; safe from any thread, including the callbacks, and more than once.
  void stop();

  VideoStreamerStats stats() const;
  ConnectionState state() const;
  const std::string& peerDeviceId() const { return peerDeviceId_; }

 private:
  class Impl;
  const std::string peerDeviceId_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmor::videostream
