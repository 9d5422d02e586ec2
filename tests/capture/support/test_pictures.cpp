/*
 * Builds repeatable desktop-like BGRX pictures and draws on an X root window for capture tests.
 * makeDesktopImage paints layers in a fixed order (gradient wallpaper, a noisy photo block, two
 * text windows, a taskbar), with each later layer painting over the earlier ones. All randomness
 * comes from one xorshift Rng seeded from the seed, so the same arguments give the same pixels
 * only as long as the order of draws is unchanged. XPainter keeps one Xlib connection and graphics
 * context in its Impl; fillRect and putImage only queue requests, and sync waits until the server
 * has carried them out.
 */
#include "tests/capture/support/test_pictures.h"

#include <algorithm>
#include <cmath>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib's macro would rename velmor::Status below

namespace velmor::testing {
namespace {

// Small, fast, deterministic generator (xorshift32).
struct Rng {
  // xorshift maps a zero state to zero forever, so the state must start nonzero.
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Gives a value in [lo, hi], both ends included, e.g. range(3, 9) gives one of 7 values. hi must
  // not be below lo.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Writes B, G, R and then 0xff into the fourth byte. There is no bounds check; fill does the
// clipping for its callers.
void put(Image& img, int x, int y, uint32_t rgb) {
  uint8_t* p = img.row(y) + static_cast<size_t>(x) * 4;
  p[0] = rgb & 0xff;
  p[1] = (rgb >> 8) & 0xff;
  p[2] = (rgb >> 16) & 0xff;
  p[3] = 0xff;
}

// Clips the rectangle to the image, so the parts that fall outside are skipped. For example,
// drawWindow's frame at x - 1 starts at column 0 when x is 0.
void fill(Image& img, int x0, int y0, int w, int h, uint32_t rgb) {
  const int x1 = std::min(img.width, x0 + w), y1 = std::min(img.height, y0 + h);
  for (int y = std::max(0, y0); y < y1; ++y)
    for (int x = std::max(0, x0); x < x1; ++x) put(img, x, y, rgb);
}

// Each channel is clamped to 0..255, so an out-of-range value such as 300 becomes 255 instead of
// spilling into a neighbouring channel's bits.
uint32_t rgb(int r, int g, int b) {
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// A window: frame, title bar with buttons, and lines of "text" made of word-sized glyph runs.
void drawWindow(Image& img, Rng& rng, int x, int y, int w, int h) {
  fill(img, x - 1, y - 1, w + 2, h + 2, rgb(60, 60, 70));
  fill(img, x, y, w, 28, rgb(45, 85, 160));
  for (int i = 0; i < 3; ++i) fill(img, x + w - 26 - i * 24, y + 7, 14, 14, rgb(230, 230, 235));
  fill(img, x, y + 28, w, h - 28, rgb(250, 250, 250));
  // Text lines are 17 pixels apart, starting 40 below the window's top. A line is drawn only if
  // its 9-pixel band ends above the 8-pixel bottom margin.
  for (int line = y + 40; line + 9 < y + h - 8; line += 17) {
    int cx = x + 12;
    const int end = x + w - 12 - rng.range(0, w / 3);
    while (cx < end) {
      const int word = rng.range(3, 9);
      for (int g = 0; g < word && cx < end; ++g) {
        const int gw = rng.range(4, 7);
        // A glyph: a few strokes, so edges look like antialiased text rather than solid blocks.
        for (int s = 0; s < 4; ++s) {
          const int sx = cx + rng.range(0, gw - 1), sy = line + rng.range(0, 8);
          const int shade = rng.range(20, 120);
          // The height is capped at 9 - (sy - line), so no stroke reaches below line + 9. When sy
          // is line + 8 this becomes range(1, 1).
          fill(img, sx, sy, rng.range(1, 2), rng.range(1, 9 - (sy - line)), rgb(shade, shade, shade + 10));
        }
        cx += gw + 1;
      }
      cx += 6;
    }
  }
}

}  // namespace

Image makeDesktopImage(int width, int height, uint32_t seed) {
  Image img = Image::allocate(width, height, PixelFormat::kBgrx);
  // Every draw below takes from this one generator, so reordering or resizing any layer changes
  // later pixels for the same seed.
  Rng rng{seed * 2654435761u + 1};
  // Wallpaper: a smooth diagonal gradient with soft waves.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // t runs from 0 at the top-left corner to just under 1 at the bottom-right.
      const double t = (x + y) / static_cast<double>(width + height);
      const double wave = std::sin(x * 0.011) * std::cos(y * 0.017) * 18;
      put(img, x, y,
          rgb(static_cast<int>(30 + 40 * t + wave), static_cast<int>(70 + 60 * t),
              static_cast<int>(140 + 80 * t - wave)));
    }
  }
  // A photo: busy texture with fine detail.
  const int pw = width / 4, ph = height / 3, px = width - pw - width / 20, py = height / 10;
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const int n = static_cast<int>(rng.next() % 24);
      put(img, px + x, py + y,
          rgb(static_cast<int>(120 + 80 * std::sin(x * 0.05 + y * 0.02)) + n,
              static_cast<int>(110 + 70 * std::cos(y * 0.04)) + n,
              static_cast<int>(90 + 60 * std::sin((x + y) * 0.03)) + n));
    }
  }
  // Windows with text.
  drawWindow(img, rng, width / 20, height / 12, width / 2, height / 2);
  // This window overlaps the first one and is drawn later, so it lies on top.
  drawWindow(img, rng, width / 3, height / 3, width / 2, height / 2);
  // Taskbar with icons.
  fill(img, 0, height - 40, width, 40, rgb(32, 34, 40));
  // Twelve icons at 44-pixel steps starting at x 8; on narrow images, fill clips the ones that do
  // not fit.
  for (int i = 0; i < 12; ++i) {
    fill(img, 8 + i * 44, height - 34, 28, 28,
         rgb(rng.range(60, 240), rng.range(60, 240), rng.range(60, 240)));
  }
  return img;
}

// The destructor frees the graphics context before closing the connection, and does nothing when
// XOpenDisplay failed and display stayed null.
struct XPainter::Impl {
  Display* display = nullptr;
  GC gc{};
  ~Impl() {
    if (display) {
      XFreeGC(display, gc);
      XCloseDisplay(display);
    }
  }
};

XPainter::XPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XPainter::~XPainter() = default;

Result<std::unique_ptr<XPainter>> XPainter::open(const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(displayName.c_str());
  if (!impl->display) return Error{"painter: cannot open " + displayName};
  impl->gc = XCreateGC(impl->display, DefaultRootWindow(impl->display), 0, nullptr);
  return std::unique_ptr<XPainter>(new XPainter(std::move(impl)));
}

void XPainter::fillRect(int x, int y, int width, int height, uint32_t rgbValue) {
  XSetForeground(impl_->display, impl_->gc, rgbValue);
  XFillRectangle(impl_->display, DefaultRootWindow(impl_->display), impl_->gc, x, y,
                 static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void XPainter::putImage(int x, int y, const Image& image) {
  Display* d = impl_->display;
  const int screen = DefaultScreen(d);
  // The XImage wraps the image's own pixels without copying them. A pad of 32 bits and
  // bytes_per_line set to stride make padded rows read correctly.
  XImage* xi =
      XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                   reinterpret_cast<char*>(image.pixels.get()), static_cast<unsigned>(image.width),
                   static_cast<unsigned>(image.height), 32, image.stride);
  xi->byte_order = LSBFirst;  // BGRX in memory
  XPutImage(d, DefaultRootWindow(d), impl_->gc, xi, 0, 0, x, y, static_cast<unsigned>(image.width),
            static_cast<unsigned>(image.height));
  xi->data = nullptr;  // the pixels belong to `image`
  // XDestroyImage frees data when it is non-null, which is why data was cleared above.
  XDestroyImage(xi);
}

void XPainter::sync() {
  // False keeps queued events; the call returns only after the server has processed every request
  // sent so far.
  XSync(impl_->display, False);
}

}  // namespace velmor::testing
