// The congestion control's rules against sequences of receiver feedback as the streamer sees it
// once a second: recorded shapes of a clean link, a link shaped below the sending rate, a queue
// filling without loss, lost reports, a still screen, and a limit lifted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/internal/videostream/rate_controller.h"

namespace velmor::videostream {
namespace {

constexpr long long kFullHd = 1920LL * 1080;

// One second of feedback: loss and RTT of the report in it (negative: no report), what was sent.
struct Second {
  double loss;
  double rttMs;
  double sentKbps;
};

LinkSample sampleOf(const Second& s, long long pixels = kFullHd) {
  LinkSample out;
  out.seconds = 1.0;
  if (s.loss >= 0) out.lossFraction = s.loss;
  if (s.rttMs >= 0) out.rttMs = s.rttMs;
  out.sentKbps = s.sentKbps;
  out.sourcePixels = pixels;
  return out;
}

std::vector<Second> repeat(int n, Second s) {
  return std::vector<Second>(static_cast<size_t>(n), s);
}

std::vector<Second> join(std::initializer_list<std::vector<Second>> parts) {
  std::vector<Second> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  std::string name;
  RateLimits limits;
  std::vector<Second> feedback;
  int minKbps;  // the final target lies in [minKbps, maxKbps]
  int maxKbps;
  int maxFps;  // the final frame-rate cap
  int scaleStep;
};

TEST(RateController, RecordedFeedbackSteersTheBitrate) {
  const RateLimits standard{.minKbps = 150, .maxKbps = 8000, .startKbps = 3000, .maxFps = 60};
  const std::vector<Case> cases{
      // Loopback without shaping: the encoder fills what it is given, reports clean.
      {"clean link climbs to the ceiling and 60 fps", standard,
       join({repeat(1, {0, 1, 2900}), repeat(1, {0, 1, 3700}), repeat(1, {0, 1, 4600}),
             repeat(1, {0, 1, 5800}), repeat(1, {0, 1, 7100}), repeat(5, {0, 1, 7900})}),
       7900, 8000, 60, 0},
      // A 5 Mbit/s token bucket while we send 8: about 40 % of the packets are lost and its 50 ms
      // queue is full; the next reports still show the older, faster sending.
      {"link shaped to 5 Mbit/s settles below it",
       {.startKbps = 8000},
       join({repeat(1, {0.38, 52, 8000}), repeat(1, {0.05, 40, 4300}), repeat(1, {0, 3, 4200})}),
       3800,
       5000,
       30,
       0},
      {"link shaped to 2 Mbit/s settles below it and keeps 30 fps",
       {.startKbps = 8000},
       join({repeat(1, {0.75, 55, 8000}), repeat(1, {0.12, 55, 2600}), repeat(2, {0, 3, 1650})}),
       1500,
       2000,
       30,
       0},
      // A deep buffer (a mobile link) loses nothing but delays everything more each second.
      {"a growing queue without loss backs off",
       {.startKbps = 4000},
       join(
           {repeat(2, {0, 20, 4000}),
            {{0, 70, 4000}, {0, 110, 4000}, {0, 150, 4000}, {0, 190, 4000}, {0, 230, 4000}, {0, 270, 4000}}}),
       3000,
       4000,
       30,
       0},
      // A busy machine delays one report now and then: no reason to give up bitrate.
      {"a single late report does not back off",
       {.startKbps = 4000},
       join({repeat(2, {0.05, 2, 4000}), {{0, 60, 4000}}, repeat(2, {0.05, 2, 4000})}),
       4000,
       4000,
       30,
       0},
      {"a few percent of loss holds the rate",
       {.startKbps = 4000},
       repeat(6, {0.05, 20, 4000}),
       4000,
       4000,
       30,
       0},
      // The viewer's reports stop arriving (a dead uplink loses them too).
      {"silence while sending lowers the rate",
       {.startKbps = 4000},
       join({repeat(1, {0.05, 20, 4000}), repeat(3, {-1, -1, 4000})}),
       2500,
       3000,
       30,
       0},
      // The bottom of the ladder: a 10 fps half-size picture undershoots any target, and the link
      // came back meanwhile.
      {"a small picture's undershoot does not keep the rate at the bottom",
       {.startKbps = 150},
       repeat(8, {0, 2, 60}),
       450,
       2500,
       30,
       0},
      // A still screen costs almost nothing, which proves nothing about the link.
      {"an encoder using little of its target does not raise it",
       {.startKbps = 3000},
       repeat(10, {0, 1, 300}),
       3000,
       3000,
       30,
       0},
      // Shaped at 2 Mbit/s for a while, then the limit is lifted: within a few seconds the rate is
      // back where the picture needs it.
      {"a lifted limit is found again within seconds", standard,
       join({repeat(1, {0.75, 55, 3000}), repeat(10, {0.01, 3, 1700}), repeat(7, {0, 1, 99999})}), 6000, 8000,
       60, 0},
      // A link of a few hundred kbit/s: fewer frames, then a smaller picture.
      {"below the floor the frame rate drops first",
       {.startKbps = 1000},
       repeat(1, {0.5, 50, 1000}),
       400,
       450,
       20,
       0},
      {"further below it the picture shrinks to 2/3",
       {.startKbps = 1000},
       repeat(1, {0.6, 50, 1000}),
       300,
       360,
       15,
       1},
      {"far below it the picture is halved",
       {.startKbps = 1000},
       join({repeat(1, {0.6, 50, 1000}), repeat(1, {0.5, 50, 300})}),
       150,
       150,
       10,
       2},
  };
  for (const auto& c : cases) {
    RateController rc(c.limits);
    RateDecision d;
    for (const auto& s : c.feedback) d = rc.update(sampleOf(s));
    EXPECT_GE(d.bitrateKbps, c.minKbps) << c.name << " (last rule: " << d.reason << ")";
    EXPECT_LE(d.bitrateKbps, c.maxKbps) << c.name << " (last rule: " << d.reason << ")";
    EXPECT_EQ(d.maxFps, c.maxFps) << c.name << " at " << d.bitrateKbps << " kbit/s";
    EXPECT_EQ(d.scaleStep, c.scaleStep) << c.name << " at " << d.bitrateKbps << " kbit/s";
  }
}

// A token bucket of `capacityKbps` with a 50 ms queue, as `tc tbf` shapes the benchmark's link:
// what is sent above the capacity is lost, and near it the queue fills.
struct ShapedLink {
  double capacityKbps;
  Second carry(double sentKbps) const {
    const double loss = sentKbps > capacityKbps ? 1.0 - capacityKbps / sentKbps : 0.0;
    const double rtt = sentKbps > capacityKbps * 0.95 ? 50 : 2;
    return {loss, rtt, sentKbps};
  }
};

TEST(RateController, SettlesJustBelowAShapedLinkAndKeepsThePictureMoving) {
  struct LinkCase {
    double capacityKbps;
    int minFps;
  };
  for (const LinkCase c : {LinkCase{20000, 60}, LinkCase{5000, 30}, LinkCase{2000, 30}, LinkCase{700, 15}}) {
    RateController rc({.minKbps = 150, .maxKbps = 8000, .startKbps = 3000});
    const ShapedLink link{c.capacityKbps};
    double sent = 3000;  // the report of each second describes the previous second's sending
    double sum = 0, lowest = 1e9;
    int lowestFps = 60;
    for (int second = 0; second < 40; ++second) {
      const RateDecision d = rc.update(sampleOf(link.carry(sent)));
      sent = d.bitrateKbps;
      if (second >= 15) {
        sum += d.bitrateKbps;
        lowest = std::min(lowest, static_cast<double>(d.bitrateKbps));
        lowestFps = std::min(lowestFps, d.maxFps);
      }
    }
    const double mean = sum / 25;
    const double usable = std::min(c.capacityKbps, 8000.0);
    EXPECT_GE(mean, usable * 0.6) << c.capacityKbps << " kbit/s link";
    EXPECT_LE(mean, usable * 1.02) << c.capacityKbps << " kbit/s link";
    EXPECT_GE(lowest, usable * 0.4) << c.capacityKbps << " kbit/s link";
    EXPECT_GE(lowestFps, c.minFps) << c.capacityKbps << " kbit/s link";
  }
}

TEST(RateController, HeavyLossRightAfterADecreaseIsNotCountedTwice) {
  RateController rc({.startKbps = 8000});
  const int first = rc.update(sampleOf({0.2, 40, 8000})).bitrateKbps;
  // The next report still covers the time before the cut: moderate loss there is old news.
  EXPECT_EQ(rc.update(sampleOf({0.2, 40, 8000})).bitrateKbps, first);
  // Severe loss is not, whatever it covers.
  EXPECT_LT(rc.update(sampleOf({0.6, 40, 6000})).bitrateKbps, first);
}

TEST(RateController, PictureSizeComesBackOnlyWellAboveItsThreshold) {
  // Full size needs 190 kbit/s per megapixel (394 at 1080p) going down, 25 % more coming back.
  constexpr double kDown = 190 * 2.0736;
  constexpr double kUp = kDown * 1.25;
  RateController rc({.minKbps = 100, .startKbps = 420});
  ASSERT_EQ(rc.update(sampleOf({0.2, 3, 420})).scaleStep, 1) << rc.current().bitrateKbps;
  int inBand = 0;
  for (int i = 0; i < 30 && rc.current().bitrateKbps < 700; ++i) {
    const auto& d = rc.update(sampleOf({0, 3, 1e6}));
    if (d.bitrateKbps > kDown && d.bitrateKbps < kUp) {
      ++inBand;
      EXPECT_EQ(d.scaleStep, 1) << d.bitrateKbps;
    }
  }
  EXPECT_GT(inBand, 0) << "the ramp stepped over the band it should test";
  EXPECT_EQ(rc.current().scaleStep, 0) << rc.current().bitrateKbps;
}

TEST(RateController, TheLadderScalesWithThePictureSize) {
  // 600 kbit/s holds 30 fps for 1080p but is plenty for 60 fps of a small window.
  RateController big({.startKbps = 600});
  RateController small({.startKbps = 600});
  EXPECT_EQ(big.update(sampleOf({0.05, 1, 600}, kFullHd)).maxFps, 30);
  EXPECT_EQ(small.update(sampleOf({0.05, 1, 600}, 480LL * 270)).maxFps, 60);
}

}  // namespace
}  // namespace velmor::videostream
