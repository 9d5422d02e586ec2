// The agent's frame pipeline: grab the selected display about 30 times a second, resample frames
// larger than 1920 x 1080, encode JPEG (quality 92) and hand each frame on as Base64 text.
// When a native video streamer takes the raw frames instead, the loop goes up to 60 frames a second
// while the screen changes and the machine keeps up, and hands on only a copy now and then while the
// screen is still (after some refresh copies of the still picture).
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
inline constexpr std::chrono::nanoseconds kFastCaptureTick{16'666'667};
// Copies of a picture that stopped changing, handed to the raw consumer at the normal tick (eight
// seconds' worth): an encoder's rate control lowers its quantizer only step by step, and a busy
// machine encodes only some of the copies, so still text needs seconds of them to become as sharp
// as a constant stream makes it. After them a still screen costs a grab and a compare a tick.
inline constexpr int kStillRefreshFrames = 240;
// After them, one copy every this many ticks (two a second): a stream that stops altogether made
// Chromium ask for a keyframe after a few seconds, and the keyframe sent after the pause showed as
// garbage there. A copy of an unchanged picture costs the encoder little.
inline constexpr int kStillKeepAliveTicks = 15;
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
  // With the JPEG path off: the tick while the screen changes and a frame's work (grab, compare,
  // hand-over) fits well inside it; `tick` otherwise, so a busy machine gets fewer frames, never a
  // queue of them.
  std::chrono::nanoseconds fastTick = kFastCaptureTick;
  // Raw frames only: how many copies of a picture that stopped changing still go out.
  int stillRefreshFrames = kStillRefreshFrames;
  // Raw frames only: after the refresh copies, one copy every this many ticks (0: none).
  int stillKeepAliveTicks = kStillKeepAliveTicks;
  std::chrono::nanoseconds statsPeriod = kStatsPeriod;
};

// Runs until `st` is cancelled, then closes `capturer`. Grab failures are logged at debug level as
// "capture error" and retried at the next tick; encoding failures skip the frame. The JPEG path
// sends every frame; raw frames go out when the picture changed (and as refresh and keep-alive
// copies after).
void runCaptureLoop(const std::stop_token& st, platform::Capturer& capturer,
                    const CaptureLoopOptions& options);

}  // namespace velmor::capture
