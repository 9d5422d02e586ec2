// A CommandRunner that records what it was asked to run and answers with a set outcome, or holds
// every run until its stop token is cancelled, the way a long command does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/platform/command_runner.h"

namespace velmor::test {

class FakeCommandRunner : public platform::CommandRunner {
 public:
  struct Call {
    std::string shell;
    std::string command;
  };

  explicit FakeCommandRunner(platform::CommandOutcome outcome = {}) : outcome_(std::move(outcome)) {}

  // Later runs last until their scope is cancelled, and then end as a killed command does.
  void holdUntilCancelled() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }

  platform::CommandOutcome run(const std::string& shell, const std::string& command,
                               std::stop_token st) override {
    std::unique_lock lock(mu_);
    calls_.push_back({shell, command});
    changed_.notify_all();
    if (!hold_) return outcome_;
    changed_.wait(lock, st, [] { return false; });
    return platform::CommandOutcome{"", "signal: killed"};
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Blocks until `n` runs have started.
  void waitForCalls(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return calls_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  platform::CommandOutcome outcome_;
  bool hold_ = false;
  std::vector<Call> calls_;
};

}  // namespace velmor::test
