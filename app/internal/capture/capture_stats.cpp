/*
 * Counts frames until the deadline passes, then reports the frame rate, the average encode time
 * and the last frame's size, and restarts the period at the frame that closed it.
 */
#include "app/internal/capture/capture_stats.h"

namespace velmor::capture {

std::optional<StatsLine> CaptureStats::frameDone(Clock::time_point now, size_t jpegBytes) {
  if (now <= deadline_) {
    ++frames_;
    return std::nullopt;
  }
  // The closing frame counts too: 29 earlier frames in a 1 s period give n = 30 and fps 30.
  const int64_t n = frames_ + 1;
  StatsLine line;
  line.fps = static_cast<double>(n) / std::chrono::duration<double>(period_).count();
  line.avgEncodeMs = std::chrono::duration_cast<std::chrono::milliseconds>(encodeTotal_).count() / n;
  line.frameKb = static_cast<int64_t>(jpegBytes / 1024);
  deadline_ = now + period_;
  frames_ = 0;
  encodeTotal_ = std::chrono::nanoseconds{0};
  return line;
}

}  // namespace velmor::capture
