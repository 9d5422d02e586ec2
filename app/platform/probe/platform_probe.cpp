// velmor-platform-probe: the platform layer on its own, for a first look at a new system (a Wine
// prefix, a fresh Windows machine, a Linux desktop). It builds the platform services and nothing
// else of the program.
//   velmor-platform-probe monitors      the displays: index, x, y, width, height
//   velmor-platform-probe grab X Y      grabs display 0 and prints the colour at (X, Y) as #rrggbb
//   velmor-platform-probe move FX FY    puts the pointer at the fractions FX, FY of display 0 and
//                                       prints the virtual-screen pixel it aimed at
// Exit status 0 on success, 1 with the error on standard error, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/platform/input/pointer_mapping.h"
#include "app/platform/services.h"

namespace {

using velmor::platform::PlatformServices;

int fail(const std::string& what) {
  std::fprintf(stderr, "velmor-platform-probe: %s\n", what.c_str());
  return 1;
}

int monitors(PlatformServices& p) {
  auto capturer = p.openCapturer();
  if (!capturer) return fail(capturer.errorText());
  const int n = (*capturer)->monitorCount();
  for (int i = 0; i < n; ++i) {
    const auto b = (*capturer)->monitorBounds(i);
    std::printf("%d %d %d %d %d\n", i, b.x, b.y, b.width, b.height);
  }
  return 0;
}

int grab(PlatformServices& p, int x, int y) {
  auto capturer = p.openCapturer();
  if (!capturer) return fail(capturer.errorText());
  auto img = (*capturer)->frame();
  if (!img) return fail(img.errorText());
  if (x < 0 || y < 0 || x >= img->width || y >= img->height) return fail("point outside display 0");
  const uint8_t* px = img->row(y) + static_cast<size_t>(x) * velmor::kBytesPerPixel;
  const bool bgr = img->format == velmor::PixelFormat::kBgrx;
  std::printf("#%02x%02x%02x\n", bgr ? px[2] : px[0], px[1], bgr ? px[0] : px[2]);
  return 0;
}

int move(PlatformServices& p, double fx, double fy) {
  auto capturer = p.openCapturer();
  if (!capturer) return fail(capturer.errorText());
  const auto b = (*capturer)->monitorBounds(0);
  auto injector = p.openInjector();
  if (!injector) return fail(injector.errorText());
  (*injector)->setTargetBounds(b.x, b.y, b.width, b.height);
  if (auto st = (*injector)->injectMouseMove(fx, fy); !st) return fail(st.errorText());
  std::printf("%d %d\n", b.x + static_cast<int>(fx * b.width), b.y + static_cast<int>(fy * b.height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  PlatformServices p = velmor::platform::makePlatformServices();
  if (cmd == "monitors" && argc == 2) return monitors(p);
  if (cmd == "grab" && argc == 4) return grab(p, std::atoi(argv[2]), std::atoi(argv[3]));
  if (cmd == "move" && argc == 4) return move(p, std::atof(argv[2]), std::atof(argv[3]));
  std::fprintf(stderr, "usage: velmor-platform-probe monitors | grab X Y | move FX FY\n");
  return 2;
}
