#include <gtest/gtest.h>

#include "app/internal/codec/scale.h"
#include "tests/codec/test_images.h"

namespace velmor::codec {
namespace {

using test::kQuadrants;
using test::quadrantImage;

void readBack(const Image& img, int x, int y, test::Rgb& out) {
  const uint8_t* p = img.row(y) + x * 4;
  out = {p[2], p[1], p[0]};  // BGRX
}

TEST(Scale, ProducesExactlyTheRequestedSizeWhateverTheAspect) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case c : {Case{2560, 1600, 1920, 1080}, Case{1921, 1080, 1920, 1080},
                       Case{3840, 1080, 1920, 1080}, Case{640, 480, 1920, 1080}, Case{7, 3, 1, 1}}) {
    auto out = scale(quadrantImage(c.sw, c.sh), c.dw, c.dh);
    ASSERT_TRUE(out) << out.errorText();
    EXPECT_EQ(out->width, c.dw);
    EXPECT_EQ(out->height, c.dh);
    EXPECT_EQ(out->stride, c.dw * 4);
    EXPECT_EQ(out->format, PixelFormat::kBgrx);
  }
}

TEST(Scale, KeepsColoursAndLayoutOfFlatRegions) {
  // A 3840 x 1080 picture squeezed to 1920 x 1080 halves its width only: every quadrant stays where
  // it was, with its own colour. libyuv's horizontal filter weighs with 7-bit fractions summing to
  // 127/128, so flat colours may come out up to 1 % darker (220 -> 218): hence the tolerance.
  auto out = scale(quadrantImage(3840, 1080), 1920, 1080);
  ASSERT_TRUE(out);
  test::Rgb px{};
  const int pts[4][2] = {{480, 270}, {1440, 270}, {480, 810}, {1440, 810}};
  for (int q = 0; q < 4; ++q) {
    readBack(*out, pts[q][0], pts[q][1], px);
    EXPECT_TRUE(test::near(px, kQuadrants[q], 3))
        << "quadrant " << q << ": " << px.r << "," << px.g << "," << px.b;
  }
  // The seam is interpolated: the pixel right at the border lies between the two colours.
  readBack(*out, 959, 270, px);
  EXPECT_GE(px.r, std::min(kQuadrants[0].r, kQuadrants[1].r));
  EXPECT_LE(px.r, std::max(kQuadrants[0].r, kQuadrants[1].r));
}

TEST(Scale, KeepsByteOrderOfEveryFormat) {
  for (PixelFormat f : {PixelFormat::kBgrx, PixelFormat::kRgbx, PixelFormat::kRgba}) {
    auto out = scale(quadrantImage(64, 64, f), 32, 32);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, f);
    const uint8_t* p = out->row(8) + 8 * 4;  // inside the first quadrant
    const bool bgr = f == PixelFormat::kBgrx;
    EXPECT_NEAR(p[bgr ? 2 : 0], kQuadrants[0].r, 3);
    EXPECT_NEAR(p[bgr ? 0 : 2], kQuadrants[0].b, 3);
  }
}

TEST(Scale, ReadsPaddedRows) {
  auto out = scale(quadrantImage(100, 50, PixelFormat::kBgrx, 24), 50, 25);
  ASSERT_TRUE(out);
  test::Rgb px{};
  readBack(*out, 40, 20, px);
  EXPECT_TRUE(test::near(px, kQuadrants[3], 3));
}

TEST(Scale, RejectsEmptySourceAndTarget) {
  EXPECT_EQ(scale(Image{}, 10, 10).errorText(), "scale: empty image");
  EXPECT_EQ(scale(quadrantImage(4, 4), 0, 10).errorText(), "scale: invalid size");
  EXPECT_EQ(scale(quadrantImage(4, 4), 10, -1).errorText(), "scale: invalid size");
}

TEST(ScaleImageDown, LimitsWidthAndKeepsAspect) {
  struct Case {
    int sw, sh, dw, dh;
    bool same;
  };
  for (const Case c : {Case{1920, 1080, 1280, 720, false}, Case{2560, 1600, 1280, 800, false},
                       Case{1281, 1001, 1280, 1000, false}, Case{1280, 1024, 1280, 1024, true},
                       Case{800, 600, 800, 600, true}, Case{5000, 2, 1280, 1, false}}) {
    const Image src = quadrantImage(c.sw, c.sh);
    auto out = scaleImageDown(src, 1280);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.dw) << c.sw << "x" << c.sh;
    EXPECT_EQ(out->height, c.dh) << c.sw << "x" << c.sh;
    EXPECT_EQ(out->pixels.get() == src.pixels.get(), c.same) << c.sw << "x" << c.sh;
  }
}

}  // namespace
}  // namespace velmor::codec
