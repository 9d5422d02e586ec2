// Pure rules of the pipeline: which frames are resampled, how the ticker catches up, what the
// statistics line says.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/internal/capture/capture_stats.h"
#include "app/internal/capture/frame_change.h"
#include "app/internal/capture/frame_size.h"
#include "app/internal/capture/frame_ticker.h"

namespace velmor::capture {
namespace {

using namespace std::chrono_literals;

TEST(FrameSize, OnlyFramesLargerThanFullHdAreResampledToExactlyFullHd) {
  struct Case {
    int w, h;
    bool resampled;
  };
  for (const Case c :
       {Case{1920, 1080, false}, Case{1921, 1080, true}, Case{1920, 1081, true}, Case{2560, 1600, true},
        Case{1920, 1200, true}, Case{3840, 1080, true}, Case{1280, 1024, false}, Case{800, 1080, false}}) {
    const Image src = Image::allocate(c.w, c.h, PixelFormat::kBgrx);
    std::fill_n(src.pixels.get(), src.byteSize(), uint8_t{128});
    auto out = limitFrameSize(src);
    ASSERT_TRUE(out) << out.errorText();
    EXPECT_EQ(needsResampling(c.w, c.h), c.resampled);
    EXPECT_EQ(out->width, c.resampled ? 1920 : c.w) << c.w << "x" << c.h;
    EXPECT_EQ(out->height, c.resampled ? 1080 : c.h) << c.w << "x" << c.h;
    // A frame that fits is passed on without touching its pixels (same buffer).
    EXPECT_EQ(out->pixels.get() == src.pixels.get(), !c.resampled) << c.w << "x" << c.h;
  }
}

TEST(FrameChange, AnyPixelOfThePictureCountsButStridePaddingDoesNot) {
  struct Case {
    const char* what;
    int x, y, channel;  // the byte changed; x == width means the stride padding after the row
    bool changed;
  };
  constexpr int kW = 67, kH = 41, kStride = kW * 4 + 12;
  for (const Case c :
       {Case{"nothing", -1, 0, 0, false}, Case{"first pixel", 0, 0, 0, true},
        Case{"last pixel", kW - 1, kH - 1, 2, true}, Case{"middle, green", 33, 20, 1, true},
        Case{"a pixel's unused fourth byte", 5, 5, 3, true}, Case{"stride padding", kW, 7, 0, false}}) {
    Image img;
    img.width = kW;
    img.height = kH;
    img.stride = kStride;
    auto buf = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kStride) * kH, uint8_t{200});
    img.pixels = std::shared_ptr<uint8_t>(buf, buf->data());
    FrameChange change;
    EXPECT_TRUE(change.changed(img)) << "the first frame";
    EXPECT_FALSE(change.changed(img)) << "the same frame again";
    if (c.x >= 0) img.row(c.y)[c.x * 4 + c.channel] ^= 1;
    EXPECT_EQ(change.changed(img), c.changed) << c.what;
  }
}

TEST(FrameChange, ANewSizeIsAChange) {
  const Image a = Image::allocate(64, 48, PixelFormat::kBgrx);
  const Image b = Image::allocate(48, 64, PixelFormat::kBgrx);
  std::fill_n(a.pixels.get(), a.byteSize(), uint8_t{0});
  std::fill_n(b.pixels.get(), b.byteSize(), uint8_t{0});
  FrameChange change;
  EXPECT_TRUE(change.changed(a));
  EXPECT_TRUE(change.changed(b));
  EXPECT_FALSE(change.changed(b));
}

TEST(FrameTicker, APeriodChangeTakesEffectFromTheTickConsumedLast) {
  const auto t0 = TickClock::now();
  FrameTicker ticker(100ms, t0 - 100ms);  // the first tick is due at once
  std::stop_source never;
  ASSERT_TRUE(ticker.wait(never.get_token()));
  ticker.setPeriod(20ms);
  const auto before = TickClock::now();
  ASSERT_TRUE(ticker.wait(never.get_token()));
  EXPECT_LT(TickClock::now() - before, 60ms);
  EXPECT_EQ(ticker.period(), 20ms);
}

TEST(FrameTicker, NextTickIsTheFirstGridPointAfterNow) {
  const TickClock::time_point t0{};
  const auto p = std::chrono::nanoseconds(33'333'333);
  // On time: the next grid point.
  EXPECT_EQ(nextTick(t0 + p, t0 + p + 1ms, p), t0 + 2 * p);
  // Consumed exactly at the next grid point: that one is gone too.
  EXPECT_EQ(nextTick(t0 + p, t0 + 2 * p, p), t0 + 3 * p);
  // A long frame (200 ms): the missed ticks are dropped, the grid phase is kept.
  EXPECT_EQ(nextTick(t0 + p, t0 + p + 200ms, p), t0 + 8 * p);
}

TEST(FrameTicker, KeepsOneMissedTickAfterAnOverrun) {
  std::stop_source never;
  FrameTicker ticker(50ms);
  ASSERT_TRUE(ticker.wait(never.get_token()));
  std::this_thread::sleep_for(175ms);  // a frame that overran more than three ticks
  auto t = TickClock::now();
  ASSERT_TRUE(ticker.wait(never.get_token()));
  EXPECT_LT(TickClock::now() - t, 40ms) << "the kept tick fires at once";
  t = TickClock::now();
  ASSERT_TRUE(ticker.wait(never.get_token()));
  EXPECT_GT(TickClock::now() - t, 5ms) << "only one tick is kept; the next waits for the grid";
}

TEST(FrameTicker, StopEndsTheWait) {
  std::stop_source stop;
  FrameTicker ticker(std::chrono::hours(1));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(ticker.wait(stop.get_token()));
}

TEST(CaptureStats, ReportsAfterThePeriodCountingTheFrameThatCrossedIt) {
  const CaptureStats::Clock::time_point t0{};
  CaptureStats stats(t0, 10s);
  // 299 frames inside the period, each taking 7.9 ms to encode.
  for (int i = 1; i < 300; ++i) {
    stats.addEncodeTime(7900us);
    EXPECT_FALSE(stats.frameDone(t0 + i * 33ms, 600'000)) << i;
  }
  stats.addEncodeTime(7900us);
  stats.addEncodeTime(3ms);  // a failed encode still counts its time
  auto line = stats.frameDone(t0 + 10s + 1ms, 590 * 1024 + 1023);
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->fps, 30.0);
  EXPECT_EQ(line->avgEncodeMs, 7);  // (300 * 7.9 + 3) / 300 = 7.91 ms, rounded down
  EXPECT_EQ(line->frameKb, 590);
  // A new period starts at the reporting frame, with everything reset.
  EXPECT_FALSE(stats.frameDone(t0 + 20s, 10));
  auto next = stats.frameDone(t0 + 20s + 2ms, 2047);
  ASSERT_TRUE(next);
  EXPECT_DOUBLE_EQ(next->fps, 0.2);
  EXPECT_EQ(next->avgEncodeMs, 0);
  EXPECT_EQ(next->frameKb, 1);
}

}  // namespace
}  // namespace velmor::capture
