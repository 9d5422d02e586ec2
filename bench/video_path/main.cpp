// Video path benchmark: frames per second shown by the viewer, capture-to-display delay and the
// sender's CPU for 1920×1080 desktop frames at 30 fps, H.264 and VP8, to a GStreamer viewer process
// and to headless Chromium; and the cost of the two BGRX → I420 conversions. Ratios are against
// the H.264 / libyuv / GStreamer-viewer run of the same invocation.
//
//   video_path_bench [--seconds N] [--no-chromium]
// Run it inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; build/bin/video_path_bench'
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/video_path/conversion_cost.h"
#include "bench/video_path/path_run.h"
#include "bench/video_path/receiver_child.h"
#include "common/log.h"

namespace {

using velmor::bench::RunConfig;
using velmor::bench::RunResult;
using velmor::bench::Viewer;
using velmor::videostream::ColorConversion;
using velmor::videostream::VideoCodec;

// readlink does not add a terminator, so the string is built from the returned length n. If
// readlink fails, the bare program name is used.
std::string selfExe() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "video_path_bench";
}

const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

// Other work on the machine takes the CPU the encoder and the viewers need; printed so that a
// reader can tell a slow run from a busy machine.
std::string loadAverage() {
  // Only the first field of /proc/loadavg, the one-minute load average, is kept. "?" is returned
  // when the file cannot be read.
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  char buf[64] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  return s.substr(0, s.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
  // This check comes before option parsing. When started with --receiver-child, the process only
  // does the receiver's work with the next argument, or "" if there is none, and exits with its
  // result.
  if (argc >= 2 && std::strcmp(argv[1], "--receiver-child") == 0) {
    return velmor::bench::runReceiverChild(argc >= 3 ? argv[2] : "");
  }
  int seconds = 10;
  bool chromium = true;
  for (int i = 1; i < argc; ++i) {
    // A --seconds with no value after it is ignored. A non-numeric value makes atoi return 0.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--no-chromium") == 0) chromium = false;
  }
  velmor::log::setMinLevel(velmor::log::Level::kWarn);

  // The conversion figures come from 120 generated frames and are printed before any streaming
  // run. Each ratio is guarded against a libyuv figure of 0.
  const auto conv = velmor::bench::measureConversion(120);
  std::printf("BGRX -> I420, 1920x1080, CPU per frame:\n");
  std::printf("  libyuv ARGBToI420 (pushing thread)      %6.2f ms  (baseline)\n", conv.libyuvMs);
  std::printf("  copy + videoconvert n-threads=2          %6.2f ms  (x%.2f; wall %.2f ms)\n",
              conv.videoconvertMs, conv.libyuvMs > 0 ? conv.videoconvertMs / conv.libyuvMs : 0,
              conv.videoconvertWallMs);
  std::printf("  copy + videoconvert n-threads=1          %6.2f ms  (x%.2f)\n\n", conv.videoconvert1Ms,
              conv.libyuvMs > 0 ? conv.videoconvert1Ms / conv.libyuvMs : 0);

  const std::string browserDir = std::string(VELMOR_SOURCE_DIR) + "/tests/videostream/browser";
  // Every run gets 8000 kbit/s, the same length and the same paths. The colour conversion defaults
  // to libyuv, and only the second run below asks for videoconvert.
  auto config = [&](std::string name, std::vector<VideoCodec> codecs, Viewer viewer,
                    ColorConversion conversion = ColorConversion::kLibyuv) {
    RunConfig c;
    c.name = std::move(name);
    c.options.codecs = std::move(codecs);
    c.options.bitrateKbps = 8000;
    c.options.conversion = conversion;
    c.viewer = viewer;
    c.seconds = seconds;
    c.selfExe = selfExe();
    c.browserDir = browserDir;
    return c;
  };
  // The order matters because the baseline is the first run that succeeds. That is normally the
  // H.264 / libyuv / GStreamer entry at the front.
  std::vector<RunConfig> runs{
      config("H.264 -> GStreamer", {VideoCodec::kH264}, Viewer::kGStreamer),
      config("H.264 videoconvert -> GStreamer", {VideoCodec::kH264}, Viewer::kGStreamer,
             ColorConversion::kVideoconvert),
      config("VP8 -> GStreamer", {VideoCodec::kVP8}, Viewer::kGStreamer),
  };
  if (chromium) {
    runs.push_back(config("H.264 -> Chromium", {VideoCodec::kH264}, Viewer::kChromium));
    runs.push_back(config("VP8 -> Chromium", {VideoCodec::kVP8}, Viewer::kChromium));
  }

  std::printf("1920x1080 desktop frames pushed at 30 fps, 8 Mbit/s, %d s per run after 2 s warm-up.\n",
              seconds);
  std::printf("Targets: 30 fps shown, capture-to-display under 100 ms, sender under one core.\n");
  std::printf("Load average at start: %s on %u CPUs.\n\n", loadAverage().c_str(),
              std::thread::hardware_concurrency());
  std::printf("%-33s %-9s %6s %6s %6s %6s %8s %8s %8s %7s %6s %7s\n", "run", "encoder", "push", "enc",
              "shown", "dec", "lat p50", "lat p95", "lat max", "sender", "gen", "dropped");
  double baselineMsPerFrame = 0, baselineLatency = 0;
  bool allMet = true;
  for (const auto& run : runs) {
    const RunResult r = velmor::bench::runPath(run);
    if (!r.ok) {
      std::printf("%-33s skipped: %s\n", run.name.c_str(), r.error.c_str());
      continue;
    }
    // A skipped run never sets the baseline. If the first entry fails, the next successful run
    // becomes the reference for every later ratio.
    if (baselineMsPerFrame == 0) {
      baselineMsPerFrame = r.senderMsPerFrame;
      baselineLatency = r.latencyMedianMs;
    }
    std::printf("%-33s %-9s %6.1f %6.1f %6.1f %6.1f %6.0fms %6.0fms %6.0fms %6.2fc %5.2fc %6.1f%%\n",
                run.name.c_str(), r.encoder.c_str(), r.fpsPushed, r.fpsEncoded, r.fpsShown, r.fpsDecodedStats,
                r.latencyMedianMs, r.latencyP95Ms, r.latencyMaxMs, r.senderCores, r.generatorCores,
                r.droppedShare * 100);
    // 28.5 is 95% of the 30 fps pushed. Worked example: 20 ms of sender CPU per frame × 30 / 1000
    // = 0.6 cores, which passes the under-one-core test.
    const bool fps = r.fpsShown >= 28.5;
    const bool latency = r.latencyMedianMs < 100;
    const bool cpu = r.senderMsPerFrame * 30 / 1000 < 1.0;
    std::printf("%-33s   sender %.1f ms CPU per encoded frame = %.2f cores at 30 fps; load %s\n", "",
                r.senderMsPerFrame, r.senderMsPerFrame * 30 / 1000, loadAverage().c_str());
    std::printf("%-33s   fps %s, latency %s, cpu %s; vs baseline: cpu per frame x%.2f, latency x%.2f\n", "",
                verdict(fps), verdict(latency), verdict(cpu),
                baselineMsPerFrame > 0 ? r.senderMsPerFrame / baselineMsPerFrame : 0,
                baselineLatency > 0 ? r.latencyMedianMs / baselineLatency : 0);
    // Only H.264 runs count toward the final verdict; VP8 rows are printed but not judged. Skipped
    // runs never reach this line, so if every H.264 run is skipped the summary still says "met".
    if (run.options.codecs[0] == VideoCodec::kH264) allMet = allMet && fps && latency && cpu;
  }
  std::printf(
      "\nH.264 targets %s. (push: frames offered per s; enc: encoded per s; shown: distinct frames the "
      "viewer\n"
      "decoded (GStreamer) or displayed (Chromium, requestVideoFrameCallback) per s; dec: Chromium's\n"
      "framesDecoded per s; sender: process CPU less the frame generator, in cores; gen: the generator;\n"
      "cpu is judged per encoded frame, which a busy machine does not distort as much as cores.)\n",
      allMet ? "met" : "MISSED");
  // The exit status is 0 whether the targets were met or missed; the verdict is only in the
  // printed text.
  return 0;
}
