/*
 * Resamples images with libyuv's bilinear ARGB scaler: scale() fills a newly allocated image of
 * the requested size, and scaleImageDown() derives a height that keeps the aspect ratio before
 * calling it.
 */
#include "app/internal/codec/scale.h"

#include <algorithm>

#include <libyuv/scale_argb.h>

namespace velmor::codec {

Result<Image> scale(const Image& src, int width, int height) {
  if (src.empty()) return Error{"scale: empty image"};
  if (width <= 0 || height <= 0) return Error{"scale: invalid size"};
  Image dst = Image::allocate(width, height, src.format);
  // ARGBScale filters the four bytes of a pixel independently, whatever their meaning.
  const int rc = libyuv::ARGBScale(src.pixels.get(), src.stride, src.width, src.height, dst.pixels.get(),
                                   dst.stride, dst.width, dst.height, libyuv::kFilterBilinear);
  if (rc != 0) return Error{"scale: libyuv failed"};
  return dst;
}

Result<Image> scaleImageDown(const Image& src, int maxWidth) {
  if (src.empty()) return Error{"scale: empty image"};
  if (src.width <= maxWidth) return src;
  // The 64-bit product cannot overflow int; 2560 x 1440 down to 1280 wide gives 1440 * 1280 / 2560
  // = 720.
  const long long h = static_cast<long long>(src.height) * maxWidth / src.width;
  return scale(src, maxWidth, static_cast<int>(std::max(1LL, h)));
}

}  // namespace velmor::codec
