// Frame pipeline benchmark: grab (XShm on a private Xvfb), size limit, JPEG q92 and Base64 for
// 1280x1024, 1920x1080 and 2560x1600 monitors showing a desktop-like picture, against a bare
// TurboJPEG encode of the same image measured in the same run; then the sustained rate and CPU cost
// of the real capture loop on each monitor.
//
//   bench_frame_pipeline [--iterations N] [--loop-seconds S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "app/internal/capture/capture_loop.h"
#include "app/internal/capture/frame_size.h"
#include "app/internal/codec/jpeg.h"
#include "app/platform/linux/x11/x11_capturer.h"
#include "bench/frame_pipeline/timing.h"
#include "common/encoding.h"
#include "tests/capture/support/test_pictures.h"
#include "tests/capture/support/xvfb.h"

namespace velmor::bench {
namespace {

// Three side-by-side monitors on one screen: x offsets 0, 1280 (0+1280) and 3200 (1280+1920). The
// widths add up to 5760 and the tallest is 1600, which is the Xvfb screen size that run starts.
const std::vector<testing::ScreenRect> kMonitors = {
    {0, 0, 1280, 1024}, {1280, 0, 1920, 1080}, {3200, 0, 2560, 1600}};

// The reference: TurboJPEG on its own, same image, same settings (q92, 4:2:0, preallocated output).
class BareEncoder {
 public:
  BareEncoder() : handle_(tjInitCompress()) {}
  ~BareEncoder() {
    tjFree(buf_);
    tjDestroy(handle_);
  }
  // Grows the output buffer only when tjBufSize reports a larger worst case, so after the first
  // frame of a given size the timed call does no allocation. TJFLAG_NOREALLOC makes TurboJPEG
  // write into buf_ as given. Returns the compressed byte count.
  unsigned long encode(const Image& img) {
    const unsigned long need = tjBufSize(img.width, img.height, TJSAMP_420);
    if (need > cap_) {
      tjFree(buf_);
      buf_ = tjAlloc(static_cast<int>(need));
      cap_ = need;
    }
    // size goes in as the buffer capacity and comes back as the JPEG length.
    unsigned long size = cap_;
    tjCompress2(handle_, img.pixels.get(), img.width, img.stride, img.height, TJPF_BGRX, &buf_, &size,
                TJSAMP_420, 92, TJFLAG_NOREALLOC);
    return size;
  }

 private:
  tjhandle handle_;
  unsigned char* buf_ = nullptr;
  unsigned long cap_ = 0;
};

// Wall time per stage (median, p99) plus CPU time: this thread's for scale, encode and Base64, and
// the X server's for the grab (its copy runs in the server process; averaged over the run from
// /proc, whose clock ticks are too coarse for single frames).
void stagesOf(platform::Capturer& capturer, pid_t serverPid, int index, int iterations) {
  // A monitor that cannot be selected ends the whole process. The bounds are only used for the
  // report header.
  if (!capturer.setMonitor(index)) std::exit(1);
  const auto b = capturer.monitorBounds(index);
  std::vector<double> grab, scale, encode, base64, total, bare, cpuOurs, cpuGrabClient, cpuBare;
  codec::JpegEncoder encoder;
  BareEncoder reference;
  size_t jpegBytes = 0;
  double serverCpu0 = 0;
  // Rounds with negative i run every stage but the continue below drops them, so each vector holds
  // exactly iterations samples. With 120 iterations the loop body runs 130 times.
  for (int i = -10; i < iterations; ++i) {  // ten warm-up rounds
    // The server's CPU starting point is read at the first measured round, so warm-up grabs stay
    // out of serverMsPerGrab.
    if (i == 0) serverCpu0 = otherProcessCpuSeconds(serverPid);
    const double c0 = threadCpuMs();
    auto t = Clock::now();
    auto frame = capturer.frame();
    const double g = msSince(t);
    // c1 - c0 is only the client side of the grab, because the server's copy does not show on this
    // thread's clock.
    const double c1 = threadCpuMs();
    if (!frame) {
      std::fprintf(stderr, "grab failed: %s\n", frame.errorText().c_str());
      std::exit(1);
    }
    t = Clock::now();
    // limitFrameSize takes the frame by value, so it is moved out, and both encoders then read the
    // limited image.
    auto limited = capture::limitFrameSize(std::move(frame).value());
    const double s = msSince(t);
    t = Clock::now();
    auto jpeg = encoder.encode(*limited, capture::kFrameJpegQuality);
    const double e = msSince(t);
    t = Clock::now();
    std::string text;
    base64EncodeInto(*jpeg, text);
    const double b64 = msSince(t);
    // c2 - c0 covers grab, scale, encode and Base64 on this thread and stops before the bare
    // encode that follows.
    const double c2 = threadCpuMs();
    jpegBytes = jpeg->size();
    // The baseline runs interleaved with the pipeline, so both see the same machine load.
    t = Clock::now();
    reference.encode(*limited);
    const double r = msSince(t);
    const double c3 = threadCpuMs();
    if (i < 0) continue;
    grab.push_back(g);
    scale.push_back(s);
    encode.push_back(e);
    base64.push_back(b64);
    // The total leaves out the bare encode r, so the pipeline and the baseline are timed apart
    // even though they are interleaved.
    total.push_back(g + s + e + b64);
    bare.push_back(r);
    cpuGrabClient.push_back(c1 - c0);
    cpuOurs.push_back(c2 - c0);
    cpuBare.push_back(c3 - c2);
  }
  // Turns the server's CPU seconds over all measured rounds into milliseconds per grab. For
  // example, 0.6 s over 120 rounds gives 5 ms.
  const double serverMsPerGrab = (otherProcessCpuSeconds(serverPid) - serverCpu0) * 1e3 / iterations;
  const auto tot = summarize(total), ref = summarize(bare);
  auto row = [](const char* name, const Summary& s) {
    std::printf("  %-22s median %7.2f ms   p99 %7.2f ms\n", name, s.median, s.p99);
  };
  std::printf("\n%dx%d source -> %s frame, JPEG %zu KiB\n", b.width, b.height,
              capture::needsResampling(b.width, b.height) ? "1920x1080" : "unscaled", jpegBytes / 1024);
  row("grab (XShm)", summarize(grab));
  row("scale", summarize(scale));
  row("encode JPEG q92", summarize(encode));
  row("Base64", summarize(base64));
  row("pipeline total", tot);
  row("baseline bare encode", ref);
  std::printf("  pipeline / baseline, wall:  median %.2fx   p99 %.2fx\n", tot.median / ref.median,
              tot.p99 / ref.p99);
  // Adds the server's share so the pipeline's CPU includes the copy done in another process, set
  // against the bare encode's thread CPU alone.
  const double ours = mean(cpuOurs) + serverMsPerGrab;
  std::printf(
      "  CPU per frame: pipeline %.2f ms (X server copy %.2f, client grab %.2f) vs bare encode %.2f ms"
      " -> %.2fx\n",
      ours, serverMsPerGrab, mean(cpuGrabClient), mean(cpuBare), ours / mean(cpuBare));
}

void sustained(const std::string& display, pid_t serverPid, int index, double seconds) {
  auto opened = platform::makeX11Capturer(display);
  if (!opened || !(*opened)->setMonitor(index)) std::exit(1);
  const auto b = (*opened)->monitorBounds(index);
  // Atomic because onFrame runs on the loop thread while this thread reads the counts after the
  // join.
  std::atomic<long> frames{0};
  std::atomic<long> bytes{0};
  capture::CaptureLoopOptions options;
  options.onFrame = [&](std::string text) {
    frames.fetch_add(1);
    bytes.fetch_add(static_cast<long>(text.size()));
  };
  // processCpuSeconds counts the whole process, so the loop thread's CPU is included.
  const double cpu0 = processCpuSeconds(), server0 = otherProcessCpuSeconds(serverPid);
  const auto t0 = Clock::now();
  {
    // At the end of this block the jthread destructor requests stop through st and joins. The loop
    // has therefore finished before wall time and CPU are read, and the measured interval includes
    // shutdown.
    std::jthread loop([&](std::stop_token st) { capture::runCaptureLoop(st, **opened, options); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  const double wall = msSince(t0) / 1000;
  const double cpu = processCpuSeconds() - cpu0, server = otherProcessCpuSeconds(serverPid) - server0;
  std::printf(
      "  %dx%d: %.1f fps sustained, %.0f%% of a core in the loop, %.0f%% in the X server, %.0f KiB "
      "Base64/frame\n",
      b.width, b.height, static_cast<double>(frames.load()) / wall, 100 * cpu / wall, 100 * server / wall,
      frames.load() ? static_cast<double>(bytes.load()) / static_cast<double>(frames.load()) / 1024 : 0.0);
}

int run(int argc, char** argv) {
  int iterations = 120;
  double loopSeconds = 6;
  // Flags are read in pairs: a flag that is not recognised skips its value, and a last flag
  // without a value is ignored. atoi and atof give 0 for text they cannot parse.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--iterations")) iterations = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--loop-seconds")) loopSeconds = std::atof(argv[i + 1]);
  }
  auto server = testing::Xvfb::start({.width = 5760, .height = 1600});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.errorText().c_str());
    return 1;
  }
  auto& xvfb = **server;
  if (auto st = xvfb.setMonitors(kMonitors); !st) {
    std::fprintf(stderr, "%s\n", st.errorText().c_str());
    return 1;
  }
  {
    // The painter is scoped so its connection closes after sync, which waits until the server has
    // drawn the images. That happens before any grab. Seeds 1, 2 and 3 give each monitor its own
    // picture.
    auto painter = testing::XPainter::open(xvfb.displayName());
    if (!painter) return 1;
    uint32_t seed = 1;
    for (const auto& m : kMonitors)
      (*painter)->putImage(m.x, m.y, testing::makeDesktopImage(m.width, m.height, seed++));
    (*painter)->sync();
  }
  std::printf("frame pipeline on Xvfb %s (desktop-like picture), %d frames per size, %u cores\n",
              xvfb.displayName().c_str(), iterations, std::thread::hardware_concurrency());

  // One capturer serves all three stagesOf runs by switching monitors. It is closed before the
  // sustained runs, each of which opens a fresh capturer.
  auto capturer = platform::makeX11Capturer(xvfb.displayName());
  if (!capturer) {
    std::fprintf(stderr, "%s\n", capturer.errorText().c_str());
    return 1;
  }
  for (int i = 0; i < static_cast<int>(kMonitors.size()); ++i)
    stagesOf(**capturer, xvfb.pid(), i, iterations);
  (*capturer)->close();

  std::printf("\nsustained capture loop (30 fps ticker, %.0f s each; CPU from getrusage and /proc):\n",
              loopSeconds);
  for (int i = 0; i < static_cast<int>(kMonitors.size()); ++i)
    sustained(xvfb.displayName(), xvfb.pid(), i, loopSeconds);
  return 0;
}

}  // namespace
}  // namespace velmor::bench

int main(int argc, char** argv) {
  return velmor::bench::run(argc, argv);
}
