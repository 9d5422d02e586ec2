// The agent's frame pipeline: grab the selected display about 30 times a second, resample frames
// larger than 1920 x 1080, encode JPEG (quality 92) and hand each frame on as Base64 text.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/platform/capturer.h"
#include "common/image.h"

namespace velmor::capture {

inline constexpr std::chrono::nanoseconds kCaptureTick{33'333'333};
inline constexpr std::chrono::nanoseconds kStatsPeriod{std::chrono::seconds(10)};
inline constexpr int kFrameJpegQuality = 92;

struct CaptureLoopOptions {
  // Each frame's JPEG as standard Base64 (padded, no line breaks). Called on the loop's thread.
  std::function<void(std::string base64Jpeg)> onFrame;
  // Each frame after the size limit, before any encoding. The image may share memory with the
  // capturer; a consumer that keeps it (by copying the Image, which shares ownership) makes the
  // capturer grab the following frames elsewhere, so a kept frame never changes under it.
  std::function<void(const Image& frame)> onRawFrame;
  // With onRawFrame set, false skips JPEG and Base64 entirely (a native video streamer takes the
  // frames). Read at every frame, so the JPEG path can come on while the loop runs, when the
  // streamer gives up. Unset, or without onRawFrame, the JPEG path always runs.
  std::shared_ptr<const std::atomic<bool>> encodeJpeg;
  std::chrono::nanoseconds tick = kCaptureTick;
  std::chrono::nanoseconds statsPeriod = kStatsPeriod;
};

// Runs until `st` is cancelled, then closes `capturer`. Grab failures are logged at debug level as
// "capture error" and retried at the next tick; encoding failures skip the frame.
void runCaptureLoop(const std::stop_token& st, platform::Capturer& capturer,
                    const CaptureLoopOptions& options);

}  // namespace velmor::capture
