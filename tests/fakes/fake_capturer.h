// A Capturer that hands out synthetic frames, for pipeline tests that need no X server.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "app/platform/capturer.h"

namespace velmor::test {

class FakeCapturer : public platform::Capturer {
 public:
  // Frames of `width` x `height`, flat grey, BGRX.
  FakeCapturer(int width, int height) : width_(width), height_(height) {}

  // The next frame() calls fail with these texts, one each, before frames flow again.
  void failNext(std::deque<std::string> errors) {
    std::lock_guard lock(mu_);
    failures_ = std::move(errors);
  }
  void setSize(int width, int height) {
    std::lock_guard lock(mu_);
    width_ = width;
    height_ = height;
  }

  void close() override { closes.fetch_add(1); }

  Result<Image> frame() override {
    std::lock_guard lock(mu_);
    frames.fetch_add(1);
    if (!failures_.empty()) {
      Error e{failures_.front()};
      failures_.pop_front();
      return e;
    }
    Image img = Image::allocate(width_, height_, PixelFormat::kBgrx);
    for (size_t i = 0; i < img.byteSize(); ++i) img.pixels.get()[i] = static_cast<uint8_t>(96 + (i / 4 % 7));
    return img;
  }

  platform::MonitorBounds monitorBounds(int index) override {
    return index == 0 ? platform::MonitorBounds{0, 0, width_, height_} : platform::MonitorBounds{};
  }
  int monitorCount() override { return 1; }
  Status setMonitor(int index) override {
    if (index != 0) return Error{platform::monitorOutOfRange(index, 1)};
    return {};
  }

  std::atomic<int> closes{0};
  std::atomic<int> frames{0};

 private:
  std::mutex mu_;
  int width_;
  int height_;
  std::deque<std::string> failures_;
};

}  // namespace velmor::test
