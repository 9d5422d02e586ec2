// Hands captured frames to the encoder branch's appsrc: stamps them at capture time, resamples
// frames above 1920×1080 to exactly 1920×1080 (as the JPEG path does, so that both paths show the
// operator the same picture), converts BGRX to the encoder's I420 (or copies it for videoconvert),
// follows size changes with new caps, and drops a frame rather than queue it when the encoder is
// still busy. The congestion control limits it further: frames above its frame rate are skipped,
// and its scale step shrinks the picture (a new size starts with a keyframe). Private.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/internal/videostream/stream_counters.h"
#include "app/internal/videostream/video_streamer.h"

namespace velmor::videostream {

inline constexpr int kMaxFrameWidth = 1920;
inline constexpr int kMaxFrameHeight = 1080;

class FrameFeed {
 public:
  explicit FrameFeed(std::shared_ptr<StreamCounters> counters) : counters_(std::move(counters)) {}
  ~FrameFeed() { detach(); }
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  void attach(GstElement* appsrc, ColorConversion conversion);  // takes its own reference
  // Frames flow only while open (the connection is up); others are counted as idle.
  void setOpen(bool open);
  // Waits for a push in progress, then lets go of the appsrc.
  void detach();
  void push(const FrameView& frame);
  // From the next frame on: at most `maxFps` frames a second, each side scaled by the step's factor.
  void setLimits(int maxFps, int scaleStep);

 private:
  bool reconfigure(int width, int height);  // new caps and buffer pool for a new size
  void releasePool();

  const std::shared_ptr<StreamCounters> counters_;
  std::mutex mu_;  // held for one push: conversion and hand-over
  GstElement* appsrc_ = nullptr;
  ColorConversion conversion_ = ColorConversion::kLibyuv;
  bool open_ = false;
  int width_ = 0;
  int height_ = 0;
  GstVideoInfo info_{};
  GstBufferPool* pool_ = nullptr;
  std::vector<uint8_t> scaled_;  // BGRX at the size sent, for frames scaled to it
  int maxFps_ = 60;
  int scaleStep_ = 0;
  GstClockTime lastPushed_ = GST_CLOCK_TIME_NONE;
};

}  // namespace velmor::videostream
