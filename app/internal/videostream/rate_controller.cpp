// The rules of the sender's congestion control, all in one place.
//
// Bitrate: loss- and delay-based, in the manner of the loss half of Google's congestion control.
//  - Heavy loss (over 10 %): the link is over capacity. Drop to what arrived (sent × (1 − loss)) less
//    a margin, and never less sharply than target × (1 − loss/2). What arrived is the ceiling.
//  - A queue building (round-trip time well above the lowest seen, in two reports running): the link
//    is full but its buffer still hides it; back off a step before the buffer overflows into loss.
//    One delayed report only stops growth.
//  - Some loss (2..10 %): hold.
//  - A clean link: grow, slowly near the rate where the link last gave out, fast elsewhere and
//    faster after two clean seconds of it (so a lifted limit is found again within seconds). Not while the
//    encoder leaves most of the target unused (a still or simple screen): such growth proves nothing and
//    would burst the link later.
//  - No receiver report for seconds while sending: reports are lost too, so assume the worst.
//  - After a decrease, the next report may still describe the time before it; such a report does
//    not lower the rate again unless its loss is severe.
// Frame rate and picture size: a ladder of rungs by bitrate per megapixel of the captured picture,
// so that a low bitrate buys fewer, sharper frames and then a smaller picture rather than mush.
#include "app/internal/videostream/rate_controller.h"

#include <algorithm>
#include <cmath>

namespace velmor::videostream {
namespace {

constexpr double kHeavyLoss = 0.10;
constexpr double kLightLoss = 0.02;
constexpr double kSevereLoss = 0.30;
constexpr double kDeliveredMargin = 0.85;  // of the delivered rate, after heavy loss
constexpr double kQueueBackoff = 0.85;     // of the sent rate, when a queue builds
// Round-trip growth over the base that means a queue: both an absolute and a relative part, so
// that neither loopback's microseconds nor a long link's natural jitter trip it; and it must last
// two reports, since a busy sender or viewer delays single reports by tens of milliseconds.
constexpr double kQueueDelayMs = 40;
constexpr double kQueueDelayShare = 0.5;
constexpr int kQueueReports = 2;
constexpr double kHoldAfterDecreaseS = 1.5;
constexpr double kSlowGrowthPerS = 1.08;  // near the last ceiling
constexpr double kFastGrowthPerS = 1.25;  // far from it, or long after it
// Probing that kept finding a clean link for this long, while sending well past the rate where the
// link last gave out, speeds up: that limit is gone (a mobile link back on Wi-Fi), and is found again in a
// few seconds rather than ten. Near a limit that still holds, it never gets this far.
constexpr double kProbeSpeedUpAfterS = 2.0;
constexpr double kPastCeiling = 1.5;
constexpr double kFasterGrowthPerS = 1.6;
constexpr double kNearCeiling = 1.15;  // "near" = below ceiling × this
constexpr double kCeilingMemoryS = 20;
constexpr double kAppLimitedShare = 0.5;  // sent below this share of the target: encoder-limited
// Below this bitrate per megapixel growth goes on regardless: an encoder at a low frame rate and a
// small picture undershoots its target, and waiting for it to fill the target would keep a link
// that recovered at the bottom of the ladder for good.
constexpr double kAppLimitedFromKbpsPerMpx = 700;
constexpr double kSilenceS = 3.0;
constexpr double kSilenceBackoff = 0.7;
// The lowest round-trip time slowly forgets, so a route that became longer is not read as a queue
// for ever.
constexpr double kBaseRttDriftPerS = 0.002;

struct Rung {
  double minKbpsPerMpx;  // bitrate per megapixel of the captured picture needed for this rung
  int maxFps;
  int scaleStep;
};
// At 1920×1080 (2.07 Mpx): 60 fps from 6 Mbit/s, 30 fps down to 580 kbit/s, then 20 fps down to
// 390, then 15 fps at 2/3 size down to 250, then 10 fps at half size.
constexpr Rung kLadder[] = {
    {2900, 60, 0}, {280, 30, 0}, {190, 20, 0}, {120, 15, 1}, {0, 10, 2},
};
constexpr int kRungs = static_cast<int>(std::size(kLadder));
// Climbing back needs this much more than the rung's own threshold, so that a bitrate hovering at
// a threshold does not switch the picture size (a keyframe each time) back and forth.
constexpr double kClimbMargin = 1.25;

}  // namespace

RateController::RateController(RateLimits limits)
    : limits_(limits),
      targetKbps_(std::clamp(limits.startKbps, limits.minKbps, std::max(limits.minKbps, limits.maxKbps))) {
  decision_.bitrateKbps = static_cast<int>(targetKbps_);
  decision_.maxFps = std::min(30, limits.maxFps);
  decision_.reason = "start";
}

void RateController::setBitrate(double kbps, const char* reason, double ceilingKbps) {
  const double clamped =
      std::clamp(kbps, static_cast<double>(limits_.minKbps), static_cast<double>(limits_.maxKbps));
  if (clamped < targetKbps_) {
    ceilingKbps_ = ceilingKbps;
    sinceDecreaseS_ = 0;
  }
  targetKbps_ = clamped;
  decision_.reason = reason;
}

RateDecision RateController::update(const LinkSample& s) {
  const double dt = std::clamp(s.seconds, 0.05, 10.0);
  sinceDecreaseS_ += dt;
  decision_.reason = "hold";

  if (s.rttMs && *s.rttMs >= 0) {
    if (minRttMs_) *minRttMs_ *= std::pow(1.0 + kBaseRttDriftPerS, dt);
    minRttMs_ = minRttMs_ ? std::min(*minRttMs_, *s.rttMs) : *s.rttMs;
  }
  const bool reported = s.lossFraction.has_value();
  everReported_ = everReported_ || reported;
  silentS_ = reported || s.sentKbps <= 0 || !everReported_ ? 0 : silentS_ + dt;

  const double loss = reported ? std::clamp(*s.lossFraction, 0.0, 1.0) : 0.0;
  const bool delayed =
      s.rttMs && minRttMs_ && *s.rttMs - *minRttMs_ > std::max(kQueueDelayMs, *minRttMs_ * kQueueDelayShare);
  if (s.rttMs) delayedReports_ = delayed ? delayedReports_ + 1 : 0;
  const bool queue = delayedReports_ >= kQueueReports;
  const bool holding = sinceDecreaseS_ < kHoldAfterDecreaseS;

  if (silentS_ >= kSilenceS) {
    setBitrate(targetKbps_ * kSilenceBackoff, "silence", targetKbps_);
    silentS_ = 0;
  } else if (reported && loss > kHeavyLoss && (!holding || loss >= kSevereLoss)) {
    double next = targetKbps_ * (1.0 - 0.5 * loss);
    double delivered = next;
    if (s.sentKbps > 0) {
      delivered = s.sentKbps * (1.0 - loss);
      next = std::min(next, delivered * kDeliveredMargin);
    }
    setBitrate(next, "loss", delivered);
  } else if (queue && !holding) {
    // Of the target, not of what was sent: a starved encoder (a busy machine delays reports too)
    // sends little, and that says nothing about the link.
    setBitrate(targetKbps_ * kQueueBackoff, "queue", s.sentKbps > 0 ? s.sentKbps : targetKbps_);
  } else if (reported && loss <= kLightLoss && delayedReports_ == 0 && !holding) {
    const double mpx = std::max(0.01, static_cast<double>(s.sourcePixels) / 1e6);
    if (s.sentKbps >= targetKbps_ * kAppLimitedShare || targetKbps_ < kAppLimitedFromKbpsPerMpx * mpx) {
      const bool nearCeiling = sinceDecreaseS_ < kCeilingMemoryS && targetKbps_ < ceilingKbps_ * kNearCeiling;
      // What was sent is the proof: a target above the old ceiling says nothing while the encoder
      // leaves it unused.
      const bool limitGone = probingS_ >= kProbeSpeedUpAfterS && s.sentKbps > ceilingKbps_ * kPastCeiling;
      const double perS = nearCeiling ? kSlowGrowthPerS : limitGone ? kFasterGrowthPerS : kFastGrowthPerS;
      setBitrate(targetKbps_ * std::pow(perS, dt), nearCeiling ? "grow" : "probe", ceilingKbps_);
      probingS_ = nearCeiling ? 0 : probingS_ + dt;
    } else {
      decision_.reason = "encoder-limited";
    }
  }

  if (decision_.reason != "probe") probingS_ = 0;
  decision_.bitrateKbps = static_cast<int>(std::lround(targetKbps_));
  chooseLadderRung(s.sourcePixels);
  return decision_;
}

void RateController::chooseLadderRung(long long sourcePixels) {
  const double mpx = std::max(0.01, static_cast<double>(sourcePixels) / 1e6);
  const double perMpx = targetKbps_ / mpx;
  int wanted = kRungs - 1;
  for (int i = 0; i < kRungs; ++i) {
    if (perMpx >= kLadder[i].minKbpsPerMpx) {
      wanted = i;
      break;
    }
  }
  if (rung_ < 0 || wanted > rung_) {
    rung_ = wanted;  // down at once: the link cannot carry the current rung
  } else {
    // Up only with a margin above the next rung's threshold, rung by rung.
    while (rung_ > wanted && perMpx >= kLadder[rung_ - 1].minKbpsPerMpx * kClimbMargin) --rung_;
  }
  decision_.maxFps = std::min(kLadder[rung_].maxFps, limits_.maxFps);
  decision_.scaleStep = kLadder[rung_].scaleStep;
}

}  // namespace velmor::videostream
