// The agent's screen for bench/video_network/main.mjs, on the root window of $DISPLAY.
//
// Busy (from the start): a document scrolling by 4 px a frame at up to 60 fps, and a clock (the
// wall-clock time in milliseconds, low 24 bits) as a row of black and white blocks with the same
// bits inverted below, read back by the operator's page to time each shown frame (the layout of
// bench/video_path_ui/painter.cpp).
// Still (after SIGUSR1): one page of text, black on white, left alone; the picture as the X
// server holds it is written to the PPM file named by the first argument, and "still" is printed
// once it is there. Prints "painted <n>" once a second; stops on SIGTERM or SIGINT.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr int kBits = 24;
constexpr int kBlock = 64;
constexpr int kLeft = 64;
constexpr int kTop = 64;
constexpr int kDocTop = 240;
constexpr int kScroll = 4;
constexpr int kLine = 18;
constexpr long kFrameNs = 1'000'000'000 / 60;

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stillRequested = 0;

void onStop(int) {
  stopRequested = 1;
}
void onStill(int) {
  stillRequested = 1;
}

uint64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

const char* const kWords[] = {"session", "agent",   "operator", "frame",  "encoder", "bitrate", "link",
                              "report",  "display", "window",   "the",    "of",      "and",     "a",
                              "remote",  "desktop", "keyframe", "packet", "loss",    "queue",   "text",
                              "sharp",   "still",   "moving",   "screen", "cursor",  "menu",    "file"};

// A line of words from a fixed sequence, so that runs paint the same document.
std::string lineText(uint32_t& seed, int chars) {
  std::string s;
  while (static_cast<int>(s.size()) < chars) {
    seed = seed * 1103515245u + 12345u;
    s += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
    s += ' ';
  }
  return s;
}

bool writePpm(Display* display, Window root, int width, int height, const char* path) {
  XImage* img = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (!img) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    XDestroyImage(img);
    return false;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      row[static_cast<size_t>(x) * 3] = static_cast<char>((p >> 16) & 0xff);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>((p >> 8) & 0xff);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(p & 0xff);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  XDestroyImage(img);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* stillPath = argc > 1 ? argv[1] : "/tmp/velmor-still.ppm";
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "painter: cannot open display\n");
    return 1;
  }
  std::signal(SIGTERM, onStop);
  std::signal(SIGINT, onStop);
  std::signal(SIGUSR1, onStill);

  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font) XSetFont(display, gc, font->fid);
  const int charWidth = font ? font->max_bounds.width : 6;
  const unsigned long black = BlackPixel(display, screen);
  const unsigned long white = WhitePixel(display, screen);
  const int columns = (width - 80) / std::max(1, charWidth);

  XSetForeground(display, gc, white);
  XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));

  uint32_t seed = 7;
  int scrolled = 0;
  uint64_t painted = 0;
  uint64_t lastReport = nowMs();
  bool still = false;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopRequested) {
    if (stillRequested && !still) {
      still = true;
      XSetForeground(display, gc, white);
      XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XSetForeground(display, gc, black);
      uint32_t pageSeed = 99;
      for (int y = 40; y < height - 20; y += kLine) {
        const std::string text = lineText(pageSeed, columns);
        XDrawString(display, root, gc, 40, y, text.c_str(), static_cast<int>(text.size()));
      }
      XSync(display, False);
      const bool ok = writePpm(display, root, width, height, stillPath);
      std::printf(ok ? "still %s\n" : "still failed %s\n", stillPath);
      std::fflush(stdout);
    }
    if (!still) {
      // The document moves up; a new line of text enters at the bottom every few frames.
      XCopyArea(display, root, root, gc, 0, kDocTop + kScroll, static_cast<unsigned>(width),
                static_cast<unsigned>(height - kDocTop - kScroll), 0, kDocTop);
      XSetForeground(display, gc, white);
      XFillRectangle(display, root, gc, 0, height - kScroll, static_cast<unsigned>(width), kScroll);
      scrolled += kScroll;
      if (scrolled >= kLine) {
        scrolled = 0;
        XFillRectangle(display, root, gc, 0, height - kLine, static_cast<unsigned>(width), kLine);
        XSetForeground(display, gc, black);
        const std::string text = lineText(seed, columns);
        XDrawString(display, root, gc, 40, height - 5, text.c_str(), static_cast<int>(text.size()));
      }
      const uint64_t ms = nowMs() & 0xffffff;
      for (int i = 0; i < kBits; ++i) {
        const bool one = (ms >> (kBits - 1 - i)) & 1;
        XSetForeground(display, gc, one ? white : black);
        XFillRectangle(display, root, gc, kLeft + i * kBlock, kTop, kBlock, kBlock);
        XSetForeground(display, gc, one ? black : white);
        XFillRectangle(display, root, gc, kLeft + i * kBlock, kTop + kBlock, kBlock, kBlock);
      }
      XSync(display, False);
      ++painted;
    }
    if (nowMs() - lastReport >= 1000) {
      lastReport = nowMs();
      std::printf("painted %llu\n", static_cast<unsigned long long>(painted));
      std::fflush(stdout);
    }
    next.tv_nsec += kFrameNs;
    while (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  if (font) XFreeFont(display, font);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
