/*
 * Tests the JPEG encoder by decoding its output with TurboJPEG and sampling quadrant colours. The
 * cases cover size and colour in the BGRX, RGBX and RGBA byte orders, 4:2:0 chroma subsampling,
 * rows with padding, out-of-range quality, the empty-image error, and one encoder reused across
 * frames of different sizes.
 */
#include <gtest/gtest.h>

#include "app/internal/codec/jpeg.h"
#include "tests/codec/test_images.h"

namespace velmor::codec {
namespace {

using test::Decoded;
using test::kQuadrants;
using test::quadrantImage;

// Samples each quadrant's centre, a quarter of the way in on each axis and away from the seams
// where subsampling blurs colours; for 320x200 the points are (80,50), (240,50), (80,150) and
// (240,150).
void expectQuadrants(const Decoded& d, int tolerance) {
  const int pts[4][2] = {{d.width / 4, d.height / 4},
                         {3 * d.width / 4, d.height / 4},
                         {d.width / 4, 3 * d.height / 4},
                         {3 * d.width / 4, 3 * d.height / 4}};
  for (int q = 0; q < 4; ++q) {
    const auto px = d.at(pts[q][0], pts[q][1]);
    EXPECT_TRUE(test::near(px, kQuadrants[q], tolerance))
        << "quadrant " << q << ": " << px.r << "," << px.g << "," << px.b;
  }
}

TEST(EncodeJpeg, DecodesToTheSameSizeAndColoursInEveryByteOrder) {
  for (PixelFormat f : {PixelFormat::kBgrx, PixelFormat::kRgbx, PixelFormat::kRgba}) {
    auto jpeg = encodeJPEG(quadrantImage(320, 200, f), 92);
    ASSERT_TRUE(jpeg) << jpeg.errorText();
    Decoded d;
    ASSERT_TRUE(test::decodeJpeg(jpeg->data(), jpeg->size(), d));
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    expectQuadrants(d, 6);
  }
}

// Only the header is read: sub receives the subsampling mode stored in the stream.
TEST(EncodeJpeg, UsesChromaSubsampling420) {
  auto jpeg = encodeJPEG(quadrantImage(64, 64), 92);
  ASSERT_TRUE(jpeg);
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = -1, cs = -1;
  ASSERT_EQ(tjDecompressHeader3(h, jpeg->data(), jpeg->size(), &w, &hgt, &sub, &cs), 0);
  tjDestroy(h);
  EXPECT_EQ(sub, TJSAMP_420);
}

// Each row is followed by 40 extra bytes, so the encoder must step by stride rather than width*4
// or the sampled quadrants come out wrong.
TEST(EncodeJpeg, ReadsPaddedRows) {
  auto jpeg = encodeJPEG(quadrantImage(100, 60, PixelFormat::kBgrx, 40), 90);
  ASSERT_TRUE(jpeg);
  Decoded d;
  ASSERT_TRUE(test::decodeJpeg(jpeg->data(), jpeg->size(), d));
  EXPECT_EQ(d.width, 100);
  expectQuadrants(d, 6);
}

// Quality -5 and 1000 must both succeed; the ordering low < 80 < high shows they act as the lowest
// and highest quality instead of being rejected.
TEST(EncodeJpeg, ClampsQualityAndLowerQualityIsSmaller) {
  const Image img = quadrantImage(256, 256);
  auto low = encodeJPEG(img, -5);
  auto high = encodeJPEG(img, 1000);
  auto q80 = encodeJPEG(img, 80);
  ASSERT_TRUE(low && high && q80);
  EXPECT_LT(low->size(), q80->size());
  EXPECT_LT(q80->size(), high->size());
}

TEST(EncodeJpeg, RejectsEmptyImage) {
  EXPECT_EQ(encodeJPEG(Image{}, 92).errorText(), "jpeg: empty image");
}

// Sizes grow, shrink, then grow past the earlier peak, so each frame checks that nothing sized for
// the previous encode spoils the next.
TEST(JpegEncoder, ReusesItsBufferAcrossFramesOfChangingSize) {
  JpegEncoder enc;
  for (auto [w, h] : {std::pair{64, 48}, std::pair{1920, 1080}, std::pair{32, 32}, std::pair{2000, 1200}}) {
    auto bytes = enc.encode(quadrantImage(w, h), 92);
    ASSERT_TRUE(bytes) << bytes.errorText();
    Decoded d;
    ASSERT_TRUE(test::decodeJpeg(bytes->data(), bytes->size(), d));
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    expectQuadrants(d, 6);
  }
}

}  // namespace
}  // namespace velmor::codec
