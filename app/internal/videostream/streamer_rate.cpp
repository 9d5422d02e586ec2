// Congestion control in the running streamer: once a second the viewer's latest receiver report
// and our send counters go from webrtcbin's statistics into the RateController, and its decision
// goes to the encoder (bitrate) and the frame feed (frame rate, picture size).
#include <algorithm>
#include <cmath>

#include "app/internal/videostream/streamer_impl.h"
#include "common/log.h"

namespace velmor::videostream {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::seconds(1);
constexpr auto kStatsTimeout = std::chrono::seconds(2);
// The frame rate announced in the caps (frame_feed.cpp); see EncoderBranch::ratesByNominalFps.
constexpr double kNominalFps = 30;
// Scaled down above the nominal rate; scaled up below it only as far as the frame-rate limit
// explains a lower rate: otherwise a low rate means a busy encoder, and bigger frames would slow
// it (and the viewer's decoder) further.
constexpr double kMinRateScale = 0.5;
constexpr double kBusyRateScale = 1.0;
// Packets leave at up to this multiple of the target: a frame larger than the average (a keyframe,
// a scroll) then reaches a slow link's buffer over tens of milliseconds instead of at once, and a
// shallow buffer (a 5 Mbit/s link that holds 50 ms) no longer overflows on every such frame.
constexpr double kPacingFactor = 2.5;
// Logged when the target moves at least this much, or the ladder moves, or this long passed.
constexpr double kLogChange = 0.1;
constexpr auto kLogPeriod = std::chrono::seconds(10);

int ceilingKbps(const VideoStreamerOptions& o) {
  return std::clamp(o.bitrateKbps, 300, 20000);
}

}  // namespace

RateLimits rateLimitsFor(const VideoStreamerOptions& o) {
  RateLimits l;
  l.maxKbps = ceilingKbps(o);
  l.startKbps = std::min(l.startKbps, l.maxKbps);
  l.maxFps = std::clamp(o.maxFps, 1, 60);
  return l;
}

int initialBitrateKbps(const VideoStreamerOptions& o) {
  return o.congestionControl ? rateLimitsFor(o).startKbps : ceilingKbps(o);
}

void VideoStreamer::Impl::startRateControl() {
  const RateLimits limits = rateLimitsFor(options_);
  RateDecision first;
  first.bitrateKbps = initialBitrateKbps(options_);
  first.maxFps = limits.maxFps;
  if (options_.congestionControl) first = RateController(limits).current();
  feed_.setLimits(first.maxFps, first.scaleStep);
  branch_->setPacingKbps(static_cast<int>(first.bitrateKbps * kPacingFactor));
  {
    std::lock_guard info(infoMu_);
    decision_ = first;
  }
  loop_.post([weak = weak_from_this(), limits, first, cc = options_.congestionControl] {
    auto self = weak.lock();
    if (!self) return;
    if (cc) self->rate_ = std::make_unique<RateController>(limits);
    self->encoderKbps_ = first.bitrateKbps;
    self->logged_ = first;
    self->lastPoll_ = self->loggedAt_ = Clock::now();
    self->scheduleLinkPoll();
  });
}

void VideoStreamer::Impl::scheduleLinkPoll() {
  loop_.postAfter(kPollPeriod, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->pollLink();
  });
}

void VideoStreamer::Impl::pollLink() {
  GstElement* webrtc = nullptr;
  {
    std::lock_guard lock(lifecycleMu_);
    if (phase_ == Phase::kStopped || !branch_) return;
    webrtc = GST_ELEMENT(gst_object_ref(webrtc_));
  }
  std::optional<LinkCounters> counters;
  {
    // Waited for here, off webrtcbin's threads; stop() interrupts the wait.
    gst::Reply reply(promises_);
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, reply.promise());
    auto r = reply.wait(kStatsTimeout);
    if (r)
      counters = readLinkCounters(*r, ssrc_);
    else
      log::debug("video stats", {{"err", r.errorText()}});
  }
  gst_object_unref(webrtc);
  if (!counters) {
    std::lock_guard lock(lifecycleMu_);
    if (phase_ != Phase::kStopped) scheduleLinkPoll();
    return;
  }

  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - lastPoll_).count();
  lastPoll_ = now;
  LinkSample sample = linkSample(lastCounters_, *counters, seconds);
  lastCounters_ = *counters;
  sample.sourcePixels = std::max<int64_t>(counters_->sourcePixels.load(), 2 * 2);
  const uint64_t queued = counters_->framesQueued;
  const double pushedFps = seconds > 0 ? static_cast<double>(queued - lastQueued_) / seconds : 0;
  lastQueued_ = queued;

  RateDecision d;
  {
    std::lock_guard info(infoMu_);
    d = decision_;
    sentKbps_ = sample.sentKbps;
    if (sample.lossFraction) lossShare_ = *sample.lossFraction;
    if (sample.rttMs) rttMs_ = *sample.rttMs;
  }
  if (rate_) d = rate_->update(sample);
  applyDecision(d, pushedFps);

  if (rate_) {
    const bool moved = std::abs(d.bitrateKbps - logged_.bitrateKbps) >= logged_.bitrateKbps * kLogChange ||
                       d.maxFps != logged_.maxFps || d.scaleStep != logged_.scaleStep;
    if (moved || now - loggedAt_ >= kLogPeriod) {
      log::info(
          "video rate",
          {{"peer", peer_},
           {"target_kbps", d.bitrateKbps},
           {"encoder_kbps", encoderKbps_},
           {"max_fps", d.maxFps},
           {"scale_step", d.scaleStep},
           {"sent_kbps", static_cast<int64_t>(sample.sentKbps)},
           {"pushed_fps", std::round(pushedFps * 10) / 10},
           {"loss", sample.lossFraction ? *sample.lossFraction : -1.0},
           {"rtt_ms", sample.rttMs ? *sample.rttMs : -1.0},
           {"rule", d.reason},
           {"keyframes", static_cast<int64_t>(counters_->keyframes.load())},
           {"keyframe_requests", static_cast<int64_t>(counters_->keyframeRequests.load())},
           {"largest_frame_kb", static_cast<int64_t>(counters_->largestFrameBytes.exchange(0) / 1024)}});
      logged_ = d;
      loggedAt_ = now;
    }
  }
  std::lock_guard lock(lifecycleMu_);
  if (phase_ != Phase::kStopped) scheduleLinkPoll();
}

void VideoStreamer::Impl::applyDecision(const RateDecision& d, double pushedFps) {
  feed_.setLimits(d.maxFps, d.scaleStep);
  std::lock_guard lock(lifecycleMu_);
  if (!branch_) return;
  // Below one frame a second (a still screen) the rate says nothing: the last scale stays.
  if (branch_->ratesByNominalFps() && pushedFps >= 1) {
    const double maxScale = std::max(kBusyRateScale, kNominalFps / std::max(1, d.maxFps));
    rateScale_ = std::clamp(kNominalFps / pushedFps, kMinRateScale, maxScale);
  }
  const int kbps = static_cast<int>(std::lround(d.bitrateKbps * rateScale_));
  if (kbps != encoderKbps_) branch_->setBitrate(kbps);
  branch_->setPacingKbps(static_cast<int>(d.bitrateKbps * kPacingFactor));
  encoderKbps_ = kbps;
  std::lock_guard info(infoMu_);
  decision_ = d;
}

}  // namespace velmor::videostream
