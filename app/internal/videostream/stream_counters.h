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
};

}  // namespace velmor::videostream
