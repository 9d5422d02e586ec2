/*
 * Wraps TurboJPEG compression: a lazily created compressor handle and a reusable output buffer
 * live in the hidden Impl, encode() sizes that buffer for the worst case and compresses into it,
 * and encodeJPEG copies one result out of a temporary encoder.
 */
#include "app/internal/codec/jpeg.h"

#include <algorithm>
#include <string>

#include <turbojpeg.h>

namespace velmor::codec {
namespace {

// Maps the frame's byte order to the matching TurboJPEG pixel format, so no channel swap is needed
// before compressing; a format with no case here falls back to BGRX.
int tjPixelFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::kBgrx:
      return TJPF_BGRX;
    case PixelFormat::kRgbx:
      return TJPF_RGBX;
    case PixelFormat::kRgba:
      return TJPF_RGBA;
  }
  return TJPF_BGRX;
}

}  // namespace

struct JpegEncoder::Impl {
  tjhandle handle = nullptr;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;

  ~Impl() {
    if (buffer) tjFree(buffer);
    if (handle) tjDestroy(handle);
  }
};

JpegEncoder::JpegEncoder() : impl_(std::make_unique<Impl>()) {}
JpegEncoder::~JpegEncoder() = default;
JpegEncoder::JpegEncoder(JpegEncoder&&) noexcept = default;
JpegEncoder& JpegEncoder::operator=(JpegEncoder&&) noexcept = default;

Result<std::span<const uint8_t>> JpegEncoder::encode(const Image& image, int quality) {
  if (image.empty()) return Error{"jpeg: empty image"};
  Impl& s = *impl_;
  // Created on the first encode rather than in the constructor, so a creation failure surfaces as
  // an encode error.
  if (!s.handle) {
    s.handle = tjInitCompress();
    if (!s.handle) return Error{std::string("jpeg: ") + tjGetErrorStr2(nullptr)};
  }
  // The worst-case size for these dimensions, allocated once and grown only for larger frames, lets
  // TurboJPEG write in place without reallocating.
  const unsigned long need = tjBufSize(image.width, image.height, TJSAMP_420);
  // tjBufSize reports dimensions it cannot size as -1.
  if (need == static_cast<unsigned long>(-1)) return Error{"jpeg: image too large"};
  if (need > s.capacity) {
    if (s.buffer) tjFree(s.buffer);
    s.buffer = tjAlloc(static_cast<int>(need));
    // Capacity drops to 0 on a failed allocation, so the next call allocates again.
    s.capacity = s.buffer ? need : 0;
    if (!s.buffer) return Error{"jpeg: out of memory"};
  }
  unsigned char* out = s.buffer;
  // With TJFLAG_NOREALLOC TurboJPEG writes into this buffer as given; size goes in as its capacity
  // and comes back as the JPEG's length.
  unsigned long size = s.capacity;
  const int rc = tjCompress2(s.handle, image.pixels.get(), image.width, image.stride, image.height,
                             tjPixelFormat(image.format), &out, &size, TJSAMP_420,
                             std::clamp(quality, 1, 100), TJFLAG_NOREALLOC);
  if (rc != 0) return Error{std::string("jpeg: ") + tjGetErrorStr2(s.handle)};
  return std::span<const uint8_t>(out, size);
}

Result<std::vector<uint8_t>> encodeJPEG(const Image& image, int quality) {
  JpegEncoder encoder;
  auto bytes = encoder.encode(image, quality);
  if (!bytes) return bytes.error();
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace velmor::codec
