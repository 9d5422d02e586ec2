// VideoStreamer over webrtcbin. Private to this component.
//
// Threads: start(), handleSignal() and stop() run on their callers' threads and are serialised by
// `lifecycleMu_`; waits for webrtcbin's replies happen there, never on a GStreamer thread, and
// stop() interrupts them first. webrtcbin reports candidates and state on its own threads; those
// handlers only post to `loop_`, which sends candidates and runs the state callback without any
// lock held. pushFrame() touches only `feed_`.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/internal/gst/ice_uris.h"
#include "app/internal/gst/local_candidates.h"
#include "app/internal/gst/promise.h"
#include "app/internal/gst/signal_json.h"
#include "app/internal/gst/signal_set.h"
#include "app/internal/videostream/codec_negotiation.h"
#include "app/internal/videostream/encoder_branch.h"
#include "app/internal/videostream/frame_feed.h"
#include "app/internal/videostream/link_stats.h"
#include "app/internal/videostream/rate_controller.h"
#include "app/internal/videostream/stream_counters.h"
#include "app/internal/videostream/video_streamer.h"
#include "common/serial_executor.h"

namespace velmor::videostream {

// The congestion control's bounds for these options, and the encoder's first target.
RateLimits rateLimitsFor(const VideoStreamerOptions& options);
int initialBitrateKbps(const VideoStreamerOptions& options);

class VideoStreamer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::string peer, std::vector<ICEServerConfig> iceServers, SignalSender send,
       VideoStreamerOptions options, StateCallback onState);
  ~Impl();

  // streamer_impl.cpp
  Status start();
  void stop();
  void pushFrame(const FrameView& frame) { feed_.push(frame); }
  VideoStreamerStats stats() const;
  ConnectionState state() const { return reported_.load(); }

  // streamer_negotiation.cpp
  Status handleAnswer(std::string_view json);
  Status handleCandidate(std::string_view json);

 private:
  enum class Phase { kIdle, kOffering, kOffered, kAnswered, kStopped };

  // streamer_impl.cpp
  Status buildPipeline(const gst::IceUris& ice);
  static void onConnectionState(GObject* webrtc, GParamSpec*, gpointer data);
  void handleState(ConnectionState s);  // loop thread

  // streamer_negotiation.cpp
  Result<std::string> createOffer();  // lifecycleMu_ held; returns the SDP set as local description
  Status addRemoteCandidate(const gst::IceCandidate& c);  // lifecycleMu_ held, answer applied
  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  void sendCandidate(const std::string& json);  // loop thread

  // streamer_rate.cpp: once a second on the loop thread while a branch exists.
  void startRateControl();  // lifecycleMu_ held, branch built
  void scheduleLinkPoll();
  void pollLink();
  void applyDecision(const RateDecision& d, double pushedFps);  // loop thread

  const std::string peer_;
  const std::vector<ICEServerConfig> iceServers_;
  const SignalSender send_;
  const VideoStreamerOptions options_;
  const StateCallback onState_;
  const std::shared_ptr<StreamCounters> counters_;

  FrameFeed feed_;
  SerialExecutor loop_{"video-stream"};
  gst::PromiseSet promises_{"video streamer stopped"};

  std::mutex lifecycleMu_;  // everything below up to infoMu_
  Phase phase_ = Phase::kIdle;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;  // owned by pipeline_
  GstPad* sinkPad_ = nullptr;     // requested from webrtc_
  gst::SignalSet signals_;
  std::vector<OfferedCodec> offered_;
  uint32_t ssrc_ = 0;
  std::unique_ptr<EncoderBranch> branch_;
  std::string remoteSdp_;
  std::vector<gst::IceCandidate> pendingRemote_;  // arrived before the answer

  mutable std::mutex infoMu_;  // what stats() reads
  std::string codecName_;
  std::string encoderName_;

  gst::LocalCandidates localCandidates_;  // loop thread only

  // Rate control; loop thread only.
  std::unique_ptr<RateController> rate_;
  LinkCounters lastCounters_;
  std::chrono::steady_clock::time_point lastPoll_;
  uint64_t lastQueued_ = 0;
  int encoderKbps_ = 0;
  double rateScale_ = 1.0;  // encoder target / congestion target; see EncoderBranch::ratesByNominalFps
  RateDecision logged_;
  std::chrono::steady_clock::time_point loggedAt_;

  // What stats() reports of the rate control; under infoMu_.
  RateDecision decision_;
  double sentKbps_ = 0;
  double lossShare_ = 0;
  double rttMs_ = -1;

  std::atomic<ConnectionState> reported_{ConnectionState::kNew};
};

}  // namespace velmor::videostream
