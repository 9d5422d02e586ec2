#include "app/internal/capture/capture_loop.h"

#include <span>
#include <utility>

#include "app/internal/capture/capture_stats.h"
#include "app/internal/capture/frame_size.h"
#include "app/internal/capture/frame_ticker.h"
#include "app/internal/codec/jpeg.h"
#include "common/encoding.h"
#include "common/log.h"

namespace velmor::capture {

void runCaptureLoop(const std::stop_token& st, platform::Capturer& capturer,
                    const CaptureLoopOptions& options) {
  using Clock = CaptureStats::Clock;
  FrameTicker ticker(options.tick);
  CaptureStats stats(Clock::now(), options.statsPeriod);
  codec::JpegEncoder encoder;

  while (ticker.wait(st)) {
    auto grabbed = capturer.frame();
    if (!grabbed) {
      log::debug("capture error", {{"err", grabbed.errorText()}});
      continue;
    }
    auto frame = limitFrameSize(std::move(grabbed).value());
    if (!frame) {
      log::debug("capture error", {{"err", frame.errorText()}});
      continue;
    }
    if (options.onRawFrame) options.onRawFrame(*frame);
    const bool jpegPath = !options.onRawFrame || !options.encodeJpeg || options.encodeJpeg->load();

    std::span<const uint8_t> jpeg;
    if (jpegPath) {
      const auto started = Clock::now();
      auto encoded = encoder.encode(*frame, kFrameJpegQuality);
      stats.addEncodeTime(Clock::now() - started);
      if (!encoded) continue;
      jpeg = *encoded;
    }
    // The grab is no longer needed: dropping it here lets the capturer reuse its buffer next tick.
    frame = Image{};

    if (auto line = stats.frameDone(Clock::now(), jpeg.size())) {
      log::info("agent capture stats",
                {{"fps", line->fps}, {"avg_encode_ms", line->avgEncodeMs}, {"frame_kb", line->frameKb}});
    }
    if (jpegPath && options.onFrame) {
      std::string text;
      base64EncodeInto(jpeg, text);
      options.onFrame(std::move(text));
    }
  }
  capturer.close();
}

}  // namespace velmor::capture
