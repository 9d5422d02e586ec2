// The sender's congestion control: from what the viewer reports about the stream (its receiver
// reports: loss and round-trip time) and what we sent, the bitrate the encoder should aim at and,
// when that bitrate is too low for the picture, a lower frame rate and then a smaller picture.
// Every rule lives in rate_controller.cpp. Pure: no GStreamer, no clock; the streamer feeds it
// one sample about once a second.
#pragma once

#include <optional>
#include <string>

namespace velmor::videostream {

// What happened on the link since the previous sample.
struct LinkSample {
  double seconds = 1.0;                    // since the previous sample
  std::optional<double> lossFraction;      // 0..1, from a receiver report that arrived in the interval
  std::optional<double> rttMs;             // round-trip time of that report
  double sentKbps = 0;                     // what we put on the wire (RTP payload and headers)
  long long sourcePixels = 1920LL * 1080;  // the captured picture, before any scale step
};

// Scale steps of the picture: 0 = full size, then 2/3 and 1/2 of each side.
inline constexpr int kScaleSteps = 3;
// Numerator and denominator of the factor applied to each side at `step`.
inline constexpr int kScaleNum[kScaleSteps] = {1, 2, 1};
inline constexpr int kScaleDen[kScaleSteps] = {1, 3, 2};

struct RateDecision {
  int bitrateKbps = 0;
  int maxFps = 30;
  int scaleStep = 0;
  std::string reason;  // the rule that moved the bitrate this time ("loss", "queue", "probe", ...)
};

struct RateLimits {
  int minKbps = 150;
  int maxKbps = 8000;
  int startKbps = 3000;  // clamped to min..max
  int maxFps = 60;
};

class RateController {
 public:
  explicit RateController(RateLimits limits = {});

  RateDecision update(const LinkSample& sample);
  const RateDecision& current() const { return decision_; }
  // The lowest round-trip time seen: the link with empty queues.
  std::optional<double> baseRttMs() const { return minRttMs_; }

 private:
  // A decrease remembers `ceilingKbps`: the rate at which the link gave out.
  void setBitrate(double kbps, const char* reason, double ceilingKbps);
  void chooseLadderRung(long long sourcePixels);

  const RateLimits limits_;
  double targetKbps_;
  std::optional<double> minRttMs_;
  double sinceDecreaseS_ = 1e9;  // seconds since the bitrate was last lowered
  double ceilingKbps_ = 0;       // the rate at the last decrease: where the link gave out
  double silentS_ = 0;           // seconds of sending without any receiver report
  int delayedReports_ = 0;       // reports in a row whose round-trip time says a queue builds
  double probingS_ = 0;          // seconds of growth far from the last ceiling, in a row
  bool everReported_ = false;    // a viewer that never reports (no RTCP) is not a silent link
  int rung_ = -1;                // index into the ladder; -1 before the first update
  RateDecision decision_;
};

}  // namespace velmor::videostream
