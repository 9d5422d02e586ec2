// A cancellation scope derived from a parent that also ends by itself after a time limit.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "common/cancel.h"

namespace velmor::signaling {

class DeadlineScope {
 public:
  DeadlineScope(std::stop_token parent, std::chrono::nanoseconds limit)
      : follow_(parent, Stopper{&src_}), timer_([this, limit](std::stop_token own) {
          if (sleepFor(own, limit)) src_.request_stop();
        }) {}
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

  std::stop_token token() const { return src_.get_token(); }

 private:
  struct Stopper {
    std::stop_source* src;
    void operator()() const { src->request_stop(); }
  };

  std::stop_source src_;
  std::stop_callback<Stopper> follow_;
  std::jthread timer_;  // last: stopped and joined first
};

}  // namespace velmor::signaling
