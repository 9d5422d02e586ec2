// A viewer made of GStreamer alone, for tests and the benchmark: webrtcbin answering the
// streamer's offer, decodebin, and an appsink that keeps the decoded BGRx frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmor::videostream::testing {

struct DecodedFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bgrx;  // empty unless ReceiverOptions::keepPixels
  std::chrono::steady_clock::time_point arrived;
};

struct ReceiverOptions {
  // Encoding names the answer may accept ("H264", "VP8"); empty accepts what the offer lists, in
  // its order. Restricting it stands for a browser without some codec.
  std::vector<std::string> acceptCodecs;
  bool addLoopbackCandidates = true;
  bool keepPixels = true;
};

// Signals going out: "answer" (session description JSON) and "ice" (candidate JSON).
using ReceiverSender = std::function<void(std::string kind, std::string data)>;

class GstReceiver {
 public:
  GstReceiver(ReceiverOptions options, ReceiverSender send);
  ~GstReceiver();
  GstReceiver(const GstReceiver&) = delete;
  GstReceiver& operator=(const GstReceiver&) = delete;

  // "offer" (answered at once) or "ice".
  Status handleSignal(std::string_view kind, std::string_view data);

  // Waits for a frame decoded after this call that `accept` takes (any when unset).
  std::optional<DecodedFrame> waitForFrame(std::chrono::milliseconds timeout,
                                           const std::function<bool(const DecodedFrame&)>& accept = {});
  // Called on the decoding thread with every frame (pixels only with keepPixels).
  void setFrameHandler(std::function<void(const DecodedFrame&)> handler);

  uint64_t framesDecoded() const;
  std::string receivedCodec() const;  // encoding name of the incoming RTP; empty before
  std::string connectionState() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmor::videostream::testing
