#include "app/internal/capture/capture_loop.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/internal/capture/capture_stats.h"
#include "app/internal/capture/frame_change.h"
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
  FrameChange change;
  int stillFrames = 0;

  while (ticker.wait(st)) {
    const auto started = Clock::now();
    auto grabbed = capturer.frame();
    if (!grabbed) {
      log::debug("capture error", {{"err", grabbed.errorText()}});
      continue;
    }
    const bool jpegPath = !options.onRawFrame || !options.encodeJpeg || options.encodeJpeg->load();
    bool changed = true;
    bool rawWanted = false;
    if (options.onRawFrame) {
      // Compared before any resampling: a still screen then costs a grab and one read of it.
      changed = change.changed(*grabbed);
      stillFrames = changed ? 0 : stillFrames + 1;
      const int pastRefresh = stillFrames - options.stillRefreshFrames;
      const int keepAlive = options.stillKeepAliveTicks;
      if (keepAlive > 0 && pastRefresh > keepAlive)
        stillFrames -= keepAlive;  // no overflow on a week-long still
      rawWanted = pastRefresh <= 0 || (keepAlive > 0 && pastRefresh == keepAlive);
    }
    const bool fastPossible = options.onRawFrame && !jpegPath && options.fastTick < options.tick;
    if (!rawWanted && !jpegPath) {
      ticker.setPeriod(options.tick);
      continue;
    }

    auto frame = limitFrameSize(std::move(grabbed).value());
    if (!frame) {
      log::debug("capture error", {{"err", frame.errorText()}});
      continue;
    }
    if (rawWanted) options.onRawFrame(*frame);

    std::span<const uint8_t> jpeg;
    if (jpegPath) {
      const auto encodeStarted = Clock::now();
      auto encoded = encoder.encode(*frame, kFrameJpegQuality);
      stats.addEncodeTime(Clock::now() - encodeStarted);
      if (!encoded) continue;
      jpeg = *encoded;
    }
    // The grab is no longer needed: dropping it here lets the capturer reuse its buffer next tick.
    frame = Image{};

    // Fast only while the picture moves and this frame's work left room: a loaded machine (the
    // encoder shares the cores) stretches the work and so falls back to the normal tick by itself.
    const bool fast = fastPossible && changed && (Clock::now() - started) * 4 < options.fastTick * 3;
    ticker.setPeriod(fast ? options.fastTick : options.tick);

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
