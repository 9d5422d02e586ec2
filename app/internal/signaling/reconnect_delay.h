// Wait before the next signalling connection attempt.
#pragma once

#include <chrono>

namespace velmor::signaling {

// 1, 2, 4, 8, 16 s for attempt counts 0 to 4, then 30 s for every later count.
inline std::chrono::seconds reconnectDelay(int attempt) {
  if (attempt < 0) attempt = 0;
  if (attempt >= 5) return std::chrono::seconds(30);
  return std::chrono::seconds(1 << attempt);
}

}  // namespace velmor::signaling
