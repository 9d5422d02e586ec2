// An Autostart that remembers the last setting instead of writing a desktop entry.
#pragma once

#include <atomic>

#include "app/platform/autostart.h"

namespace velmor::test {

class FakeAutostart : public platform::Autostart {
 public:
  Status set(bool on) override {
    enabled.store(on);
    sets.fetch_add(1);
    return {};
  }

  std::atomic<bool> enabled{false};
  std::atomic<int> sets{0};
};

}  // namespace velmor::test
