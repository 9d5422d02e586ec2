// Paints a clock on the root window of $DISPLAY as fast as the X server takes it, for
// bench/video_path_ui/main.mjs: the current wall-clock time in milliseconds (low 24 bits) as a row
// of black and white blocks, the same bits inverted in the row below so a reader can reject a
// frame caught half-drawn or blurred, and a bar sweeping across the lower screen so every frame
// has fresh content elsewhere too. Prints "painted <n>" once a second; stops on SIGTERM or SIGINT.
#include <X11/Xlib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kBits = 24;
constexpr int kBlock = 64;
constexpr int kLeft = 64;
constexpr int kTop = 64;
constexpr int kBarWidth = 96;
constexpr long kFrameNs = 1'000'000'000 / 60;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
  stopRequested = 1;
}

uint64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "painter: cannot open display\n");
    return 1;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);

  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const unsigned long black = BlackPixel(display, screen);
  const unsigned long white = WhitePixel(display, screen);
  const unsigned long background = 0x3a6ea5;
  const unsigned long bar = 0xe8a33d;

  XSetForeground(display, gc, background);
  XFillRectangle(display, root, gc, 0, 0, width, height);

  uint64_t painted = 0;
  uint64_t lastReport = nowMs();
  int barX = 0;
  const int barTop = height / 2;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopRequested) {
    const uint32_t value = static_cast<uint32_t>(nowMs() & 0xFFFFFF);
    for (int i = 0; i < kBits; ++i) {
      const bool one = (value >> (kBits - 1 - i)) & 1;
      XSetForeground(display, gc, one ? white : black);
      XFillRectangle(display, root, gc, kLeft + i * kBlock, kTop, kBlock, kBlock);
      XSetForeground(display, gc, one ? black : white);
      XFillRectangle(display, root, gc, kLeft + i * kBlock, kTop + kBlock, kBlock, kBlock);
    }
    XSetForeground(display, gc, background);
    XFillRectangle(display, root, gc, barX, barTop, kBarWidth, height - barTop);
    barX = (barX + 24) % (width - kBarWidth);
    XSetForeground(display, gc, bar);
    XFillRectangle(display, root, gc, barX, barTop, kBarWidth, height - barTop);
    // The clock must be on the screen before the next one is read.
    XSync(display, False);
    ++painted;

    const uint64_t now = nowMs();
    if (now - lastReport >= 1000) {
      std::printf("painted %llu\n", static_cast<unsigned long long>(painted));
      std::fflush(stdout);
      lastReport = now;
    }
    next.tv_nsec += kFrameNs;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  std::printf("painted %llu\n", static_cast<unsigned long long>(painted));
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
