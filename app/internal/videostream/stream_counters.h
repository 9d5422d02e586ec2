// Frame counters shared by the feeding side, the encoder probe and stats(). Private.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::videostream {

struct StreamCounters {
  std::atomic<uint64_t> framesIn{0};
  std::atomic<uint64_t> framesIdle{0};
  std::atomic<uint64_t> framesDropped{0};
  std::atomic<uint64_t> framesQueued{0};
  std::atomic<uint64_t> framesEncoded{0};
  std::atomic<uint64_t> framesLimited{0};
  std::atomic<uint64_t> keyframeRequests{0};   // by the viewer (PLI, FIR) or by us
  std::atomic<uint64_t> largestFrameBytes{0};  // of the encoded frames since the rate log took it
  std::atomic<uint64_t> keyframes{0};          // encoded frames that need no other
  std::atomic<int64_t> sourcePixels{0};        // of the latest captured frame, before any scaling
};

}  // namespace velmor::videostream
