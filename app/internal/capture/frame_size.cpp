/*
 * Frames within the limit pass through unchanged; larger ones are stretched to exactly the limit,
 * whatever their aspect ratio.
 */
#include "app/internal/capture/frame_size.h"

#include "app/internal/codec/scale.h"

namespace velmor::capture {

bool needsResampling(int width, int height) {
  return width > kMaxFrameWidth || height > kMaxFrameHeight;
}

Result<Image> limitFrameSize(Image frame) {
  if (!needsResampling(frame.width, frame.height)) return frame;
  return codec::scale(frame, kMaxFrameWidth, kMaxFrameHeight);
}

}  // namespace velmor::capture
