#include "app/internal/codec/image.h"

namespace velmor::codec {

Image Image::allocate(int width, int height, PixelFormat format) {
  Image img;
  img.width = width;
  img.height = height;
  img.stride = width * kBytesPerPixel;
  img.format = format;
  // new[] without () leaves the bytes uninitialised: zeroing 8 MB per frame would cost a millisecond.
  std::shared_ptr<uint8_t[]> buffer(new uint8_t[img.byteSize()]);
  img.pixels = std::shared_ptr<uint8_t>(buffer, buffer.get());
  return img;
}

}  // namespace velmor::codec
