// Waiting that ends early when a cancellation scope (std::stop_token) is cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace velmor {

// Text of the error returned by operations ended through their scope.
inline constexpr const char* kCanceled = "context canceled";

// Sleeps for `d` or until `st` is cancelled; returns false when cancelled.
template <class Rep, class Period>
bool sleepFor(std::stop_token st, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
}

}  // namespace velmor
