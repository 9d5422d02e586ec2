// Pushes bar frames into a VideoStreamer at 30 fps from a thread of its own, as the capture loop
// would, until destroyed. The size can change on the way (a display switch).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/internal/videostream/video_streamer.h"
#include "tests/videostream/support/test_pattern.h"

namespace velmor::videostream::testing {

class FramePusher {
 public:
  FramePusher(VideoStreamer& streamer, int width, int height) : streamer_(streamer) {
    setSize(width, height);
    thread_ = std::thread([this] { run(); });
  }
  ~FramePusher() {
    stop_ = true;
    thread_.join();
  }

  void setSize(int width, int height) {
    std::lock_guard lock(mu_);
    width_ = width;
    height_ = height;
    frames_.clear();
    for (int i = 0; i < 4; ++i) frames_.push_back(makeBars(width, height, i * 16));
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; !stop_; ++n) {
      {
        std::lock_guard lock(mu_);
        const auto& px = frames_[static_cast<size_t>(n) % frames_.size()];
        streamer_.pushFrame({px.data(), width_, height_, width_ * 4});
      }
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  }

  VideoStreamer& streamer_;
  std::mutex mu_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::vector<uint8_t>> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmor::videostream::testing
