// An Injector that records its calls as text, for dispatch tests.
#pragma once

#include <string>
#include <vector>

#include "app/internal/input/injector.h"

namespace velmor::input::test {

class RecordingInjector : public Injector {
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
  void setTargetBounds(int x, int y, int w, int h) override {}

  std::vector<std::string> calls;
  bool fail = false;

 private:
  Status record(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return Error{"xtest: failed"};
    return {};
  }
};

}  // namespace velmor::input::test
