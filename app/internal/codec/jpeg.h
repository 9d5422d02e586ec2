// JPEG encoding straight from the frame's own byte order (TurboJPEG, 4:2:0 chroma subsampling).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/image.h"
#include "common/result.h"

namespace velmor::codec {

// Keeps one compressor and one output buffer across frames, so a steady stream of frames costs no
// allocation. Not thread-safe: one encoder per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(JpegEncoder&&) noexcept;
  JpegEncoder& operator=(JpegEncoder&&) noexcept;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes with `quality` clamped to 1..100. The returned bytes live in the encoder and stay valid
  // until the next encode() or the encoder's destruction.
  Result<std::span<const uint8_t>> encode(const Image& image, int quality);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off encoding into bytes of their own (screenshots); frame streams use JpegEncoder.
Result<std::vector<uint8_t>> encodeJPEG(const Image& image, int quality);

}  // namespace velmor::codec
