// An Injector that records its calls as text, for dispatch and session tests. Calls may come from
// a session's input thread while the test reads them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/injector.h"

namespace velmor::test {

class RecordingInjector : public platform::Injector {
 public:
  Status injectKey(std::string_view name, bool down) override {
    return record("key " + std::string(name) + (down ? " down" : " up"));
  }
  Status injectMouseButton(int button, bool down) override {
    return record("button " + std::to_string(button) + (down ? " down" : " up"));
  }
  Status injectMouseMove(double x, double y) override {
    return record("move " + std::to_string(x) + " " + std::to_string(y));
  }
  Status injectWheel(double deltaY) override { return record("wheel " + std::to_string(deltaY)); }
  void setTargetBounds(int x, int y, int w, int h) override {
    (void)record("bounds " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                 std::to_string(h));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Every injection fails from now on, as a lost X connection makes it.
  std::atomic<bool> fail{false};

 private:
  Status record(std::string call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    if (fail.load()) return Error{"xtest: failed"};
    return {};
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace velmor::test
