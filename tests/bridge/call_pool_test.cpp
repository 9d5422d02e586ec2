// The bridge's call pool: calls overlap up to the number of workers, a full pool refuses at once
// (and the transport answers "busy"), and destroying the pool waits for running calls and drops
// waiting ones. Every wait here is on an event the code under test causes; nothing is timed.
#include "app/bridge/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bridge/protocol.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

// A door that tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Opens the gate when a failed assertion leaves the scope early, so the pool's destructor does not
// wait for ever on tasks parked at it.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

TEST(CallPool, RunsAsManyCallsAtOnceAsItHasWorkersAndRefusesBeyondItsQueue) {
  struct Case {
    size_t workers;
    size_t queued;
  };
  for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{4, 5}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.queued << " queued");
    Gate gate;
    std::latch allRunning(static_cast<std::ptrdiff_t>(c.workers));
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::latch allFinished(static_cast<std::ptrdiff_t>(c.workers + c.queued));
    {
      CallPool pool({.workers = c.workers, .queued = c.queued});
      OpenOnExit guard{gate};
      auto task = [&] {
        ++started;
        allRunning.count_down();
        gate.wait();
        ++finished;
        allFinished.count_down();
      };
      for (size_t i = 0; i < c.workers + c.queued; ++i) ASSERT_TRUE(pool.trySubmit(task)) << "task " << i;
      // Only returns once every worker holds a task at the same time.
      allRunning.wait();
      EXPECT_FALSE(pool.trySubmit(task));
      EXPECT_EQ(started, static_cast<int>(c.workers));  // the queued ones wait for a free worker
      gate.open();
      allFinished.wait();
      // Finished tasks free their places (as soon as their workers are back; a leak hangs here).
      for (size_t i = 0; i < c.workers + c.queued; ++i) {
        while (!pool.trySubmit([] {})) std::this_thread::yield();
      }
    }
    EXPECT_EQ(finished, static_cast<int>(c.workers + c.queued));
  }
}

// Sets a flag when the last copy of the task holding it is destroyed.
struct DropSignal {
  std::shared_ptr<void> token;
  static DropSignal make(Gate& gate) {
    return {std::shared_ptr<void>(nullptr, [&gate](void*) { gate.open(); })};
  }
};

TEST(CallPool, DestructionWaitsForRunningCallsAndDropsWaitingOnes) {
  Gate released;  // opened when the pool drops its waiting task, i.e. from inside the destructor
  std::latch running(2);
  std::atomic<int> finished = 0;
  std::atomic<int> waitingRan = 0;
  auto pool = std::make_unique<CallPool>(CallPool::Limits{.workers = 2, .queued = 1});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool->trySubmit([&] {
      running.count_down();
      released.wait();
      for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
      ++finished;
    }));
  }
  running.wait();
  ASSERT_TRUE(pool->trySubmit([&waitingRan, drop = DropSignal::make(released)] { ++waitingRan; }));
  pool.reset();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(waitingRan, 0);
}

TEST(CallPool, TransportAnswersAFullPoolAtOnceWithTheBusyText) {
  Gate gate;
  std::latch entered(1);
  Catalogue catalogue;
  catalogue.add("Block", [&](const Args&) -> Result<json> {
    entered.count_down();
    gate.wait();
    return json("done");
  });
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, json> answers;
  auto reply = [&](std::string text) {
    auto j = json::parse(text);
    const int id = j["id"].get<int>();
    {
      std::lock_guard lock(mu);
      answers[id] = std::move(j);
    }
    cv.notify_all();
  };
  {
    CallPool pool({.workers = 1, .queued = 1});
    OpenOnExit guard{gate};
    dispatchMessage(catalogue, pool, R"({"id":1,"call":"Block","args":[]})", reply);
    entered.wait();
    dispatchMessage(catalogue, pool, R"({"id":2,"call":"Block","args":[]})", reply);
    dispatchMessage(catalogue, pool, R"({"id":3,"call":"Block","args":[]})", reply);
    {
      // Refused on this thread, before dispatchMessage returned.
      std::lock_guard lock(mu);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(
          answers[3],
          json::parse(R"({"id":3,"ok":false,"error":"Block: bridge busy: too many calls in progress"})"));
    }
    gate.open();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answers.size() == 3; });
  }
  EXPECT_EQ(answers[1], json::parse(R"({"id":1,"ok":true,"result":"done"})"));
  EXPECT_EQ(answers[2], json::parse(R"({"id":2,"ok":true,"result":"done"})"));
}

TEST(CallPool, InOrderCallsRunOneAtATimeInTheOrderSubmitted) {
  // Input events from the page: with several workers free, a release must still never overtake
  // its press.
  std::vector<int> ran;
  std::mutex mu;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::latch done(200);
  {
    CallPool pool({.workers = 4, .queued = 256});
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(pool.trySubmit(
          [&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            {
              std::lock_guard lock(mu);
              ran.push_back(i);
            }
            std::this_thread::yield();
            inside.fetch_sub(1);
            done.count_down();
          },
          CallOrder::kInOrder));
    }
    done.wait();
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace velmor::bridge
