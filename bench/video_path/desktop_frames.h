// Frames for the video path benchmark: a 1920×1080 "desktop" whose content changes every frame (a
// page of text-like lines scrolling by), with a frame counter drawn into the top row as black and
// white blocks that survive lossy coding: 24 blocks of 40×40 px, bit 0 first, white = 1; 16 bits of
// counter and 8 check bits ((counter * 37 + 11) & 0xff) to reject misread frames. viewer.html
// reads the same layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace velmor::bench {

inline constexpr int kBlock = 40;
inline constexpr int kCounterBits = 24;

inline uint32_t counterWord(uint16_t counter) {
  return counter | (static_cast<uint32_t>((counter * 37 + 11) & 0xff) << 16);
}

// Reads the counter from the top rows of a BGRX image; nullopt when the check bits disagree.
inline std::optional<uint16_t> readCounter(const uint8_t* bgrx, int stride, int width, int rows) {
  if (width < kBlock * kCounterBits || rows < kBlock) return std::nullopt;
  uint32_t word = 0;
  for (int i = 0; i < kCounterBits; ++i) {
    const uint8_t* p =
        bgrx + static_cast<size_t>(kBlock / 2) * stride + static_cast<size_t>(i * kBlock + kBlock / 2) * 4;
    if (p[1] > 128) word |= 1u << i;
  }
  const auto counter = static_cast<uint16_t>(word & 0xffff);
  return counterWord(counter) == word ? std::optional<uint16_t>(counter) : std::nullopt;
}

class DesktopFrames {
 public:
  DesktopFrames(int width, int height) : width_(width), height_(height) {
    // A page three screens tall: white, with lines of dark "words" and a few coloured panels.
    pageHeight_ = height * 3;
    page_.assign(static_cast<size_t>(width) * pageHeight_ * 4, 0xFF);
    std::mt19937 rng(42);
    for (int y = 60; y + 14 < pageHeight_; y += 22) {
      int x = 40 + static_cast<int>(rng() % 40);
      while (x < width - 200) {
        const int w = 12 + static_cast<int>(rng() % 70);
        const uint8_t shade = static_cast<uint8_t>(20 + rng() % 60);
        fill(x, y, w, 12, shade, shade, shade);
        x += w + 8;
      }
      if (rng() % 17 == 0)
        fill(width - 180, y, 140, 120, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 200);
    }
    frame_.resize(static_cast<size_t>(width) * height * 4);
  }

  // The frame for `counter`: the page scrolled by 6 px per frame, the counter on top.
  const std::vector<uint8_t>& make(uint16_t counter) {
    const int offset = (counter * 6) % (pageHeight_ - height_);
    std::memcpy(frame_.data(), page_.data() + static_cast<size_t>(offset) * width_ * 4, frame_.size());
    const uint32_t word = counterWord(counter);
    for (int i = 0; i < kCounterBits; ++i) {
      const uint8_t v = (word >> i) & 1 ? 255 : 0;
      for (int y = 0; y < kBlock; ++y) {
        std::memset(frame_.data() + (static_cast<size_t>(y) * width_ + static_cast<size_t>(i) * kBlock) * 4,
                    v, kBlock * 4);
      }
    }
    return frame_;
  }

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int j = y; j < y + h && j < pageHeight_; ++j) {
      for (int i = x; i < x + w && i < width_; ++i) {
        uint8_t* p = &page_[(static_cast<size_t>(j) * width_ + i) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
    }
  }

  int width_;
  int height_;
  int pageHeight_;
  std::vector<uint8_t> page_;
  std::vector<uint8_t> frame_;
};

}  // namespace velmor::bench
