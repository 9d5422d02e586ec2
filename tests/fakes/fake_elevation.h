// An Elevation with a set answer; a relaunch is counted and answered, never performed.
#pragma once

#include <atomic>
#include <string>

#include "app/platform/elevation.h"

namespace velmor::test {

class FakeElevation : public platform::Elevation {
 public:
  explicit FakeElevation(bool elevated = false, std::string relaunchError = {})
      : elevated_(elevated), relaunchError_(std::move(relaunchError)) {}

  bool isRunningElevated() override { return elevated_; }
  Status relaunchElevated() override {
    relaunches.fetch_add(1);
    if (!relaunchError_.empty()) return Error{relaunchError_};
    return {};
  }

  std::atomic<int> relaunches{0};

 private:
  bool elevated_;
  std::string relaunchError_;
};

}  // namespace velmor::test
