// Bilinear resampling of frames (libyuv). Works on any PixelFormat: all four channels are filtered
// alike, so the byte order is kept.
#pragma once

#include "common/image.h"
#include "common/result.h"

namespace velmor::codec {

// A new image of exactly width x height holding `src` resampled bilinearly into it; the aspect ratio
// is not preserved. Fails on an empty source or a non-positive size.
Result<Image> scale(const Image& src, int width, int height);

// At most `maxWidth` pixels wide: an image that already fits is returned as it is (same buffer);
// a wider one becomes maxWidth wide and height * maxWidth / width high (rounded down, at least 1).
Result<Image> scaleImageDown(const Image& src, int maxWidth);

}  // namespace velmor::codec
