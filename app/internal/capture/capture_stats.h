// The capture loop's periodic statistics line ("agent capture stats"): frames per second over the
// period, average encode time and the size of the last frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmor::capture {

struct StatsLine {
  double fps = 0;           // frames in the period / period length in seconds
  int64_t avgEncodeMs = 0;  // encode time total / frames, whole milliseconds rounded down
  int64_t frameKb = 0;      // last frame's JPEG size / 1024, rounded down
};

class CaptureStats {
 public:
  using Clock = std::chrono::steady_clock;

  CaptureStats(Clock::time_point start, std::chrono::nanoseconds period)
      : period_(period), deadline_(start + period) {}

  // Counted for every encode attempt, failed ones included, so a failing encoder still shows up in
  // the average.
  void addEncodeTime(std::chrono::nanoseconds d) { encodeTotal_ += d; }

  // One frame delivered at `now` with `jpegBytes` bytes. Past the deadline this returns the line to
  // log (this frame included) and starts a new period from `now`.
  std::optional<StatsLine> frameDone(Clock::time_point now, size_t jpegBytes);

 private:
  std::chrono::nanoseconds period_;
  Clock::time_point deadline_;
  int64_t frames_ = 0;
  std::chrono::nanoseconds encodeTotal_{0};
};

}  // namespace velmor::capture
