// A SystemReport with a set text, counting how often it was gathered.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>

#include "app/platform/system_report.h"

namespace velmor::test {

class FakeSystemReport : public platform::SystemReport {
 public:
  explicit FakeSystemReport(std::string text = "=== SISTEMA ===\nOS: fake") : text_(std::move(text)) {}

  // A cancelled scope gives the empty report, as a real one cut short does.
  std::string collect(std::stop_token st) override {
    collects.fetch_add(1);
    return st.stop_requested() ? std::string() : text_;
  }

  std::atomic<int> collects{0};

 private:
  std::string text_;
};

}  // namespace velmor::test
