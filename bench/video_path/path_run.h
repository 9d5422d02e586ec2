// One benchmark run: VideoStreamer → viewer (a GStreamer viewer process, or headless Chromium) with
// 1920×1080 desktop frames pushed at 30 fps, measured over a fixed window after warm-up.
#pragma once

#include <string>

#include "app/internal/videostream/video_streamer.h"

namespace velmor::bench {

enum class Viewer { kGStreamer, kChromium };

struct RunConfig {
  std::string name;
  videostream::VideoStreamerOptions options;
  Viewer viewer = Viewer::kGStreamer;
  int seconds = 10;
  std::string selfExe;     // this program, started again as the GStreamer viewer
  std::string browserDir;  // tests/videostream/browser
};

struct RunResult {
  bool ok = false;
  std::string error;
  std::string codec;
  std::string encoder;
  double fpsPushed = 0;
  double fpsEncoded = 0;
  double fpsShown = 0;         // distinct counters decoded (GStreamer) or shown (Chromium) per second
  double fpsDecodedStats = 0;  // Chromium's framesDecoded per second; 0 for the GStreamer viewer
  double latencyMedianMs = 0;  // capture (push) to decoded / shown
  double latencyP95Ms = 0;
  double latencyMaxMs = 0;
  double senderCores = 0;  // process CPU less the frame generator, in cores
  double generatorCores = 0;
  double senderMsPerFrame = 0;  // sender CPU per encoded frame: what 30 fps costs on an idle machine
  double droppedShare = 0;      // of frames pushed while connected
};

RunResult runPath(const RunConfig& config);

}  // namespace velmor::bench
