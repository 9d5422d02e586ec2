// Remote commands on the agent: a session runs a bounded number at once and ends every one of them
// with itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/internal/session/control_message.h"
#include "app/internal/session/session.h"
#include "tests/controller/fake_peer.h"
#include "tests/fakes/fake_capturer.h"
#include "tests/fakes/fake_command_runner.h"

namespace velmor::test {
namespace {

std::unique_ptr<session::Session> agentSession(
    FakePeerFactory& peers, std::shared_ptr<FakeCommandRunner> runner,
    std::function<Status(std::stop_token)> relaunchElevated = nullptr) {
  session::Services services;
  services.openPeer = peers.factory();
  services.openCapturer = []() -> Result<std::unique_ptr<platform::Capturer>> {
    return std::unique_ptr<platform::Capturer>(new FakeCapturer(64, 48));
  };
  services.commands = std::move(runner);
  services.relaunchElevated = std::move(relaunchElevated);
  session::Config config{.role = session::Role::kAgent, .peerDeviceId = "222222222"};
  return session::Session::start(std::move(config), std::move(services), nullptr).value();
}

std::string execCommand(int n) {
  return session::encode(session::ControlMessage{
      .type = "exec-command", .execId = "e" + std::to_string(n), .shell = "cmd", .command = "x"});
}

TEST(SessionCommands, AFifthCommandWhileFourRunIsRefusedAtOnceAndTheSessionEndsThemAll) {
  FakePeerFactory peers;
  auto runner = std::make_shared<FakeCommandRunner>();
  runner->holdUntilCancelled();
  auto s = agentSession(peers, runner);
  auto peer = peers.at(0);

  for (int i = 1; i <= static_cast<int>(session::kMaxRunningCommands); ++i) peer->playControl(execCommand(i));
  runner->waitForCalls(session::kMaxRunningCommands);
  peer->playControl(execCommand(5));

  const std::string refused =
      "control:" + session::encode(session::ControlMessage{
                       .type = "exec-result", .execId = "e5", .execError = session::kTooManyCommands});
  auto calls = peer->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), refused), calls.end());
  EXPECT_EQ(runner->calls().size(), session::kMaxRunningCommands) << "the fifth must not start";

  // Closing returns only once every held command was cancelled and its thread joined.
  s->closeQuiet();
  EXPECT_EQ(peer->closes.load(), 1);
}

bool sawControl(FakePeer& peer, const session::ControlMessage& m) {
  const std::string want = "control:" + session::encode(m);
  for (int i = 0; i < 500; ++i) {
    auto calls = peer.calls();
    if (std::find(calls.begin(), calls.end(), want) != calls.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The prompt may wait minutes for a person: the control channel goes on meanwhile, a second request
// is refused at once instead of opening a second prompt, and a failure reaches the operator.
TEST(SessionElevation, WaitsOffTheControlThreadOneAtATimeAndReportsFailure) {
  FakePeerFactory peers;
  std::atomic<int> prompts{0};
  std::atomic<bool> answer{false};
  auto s = agentSession(peers, std::make_shared<FakeCommandRunner>(), [&](std::stop_token st) -> Status {
    prompts.fetch_add(1);
    while (!answer && !st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Error{"elevation was not granted (pkexec exit status 126)"};
  });
  auto peer = peers.at(0);
  const std::string request = session::encode(session::ControlMessage{.type = "request-elevation"});

  peer->playControl(request);  // returns at once: the wait is elsewhere
  peer->playControl(request);
  EXPECT_TRUE(sawControl(*peer, {.type = "elevation-result", .execError = session::kElevationPending}));
  for (int i = 0; i < 500 && prompts.load() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(prompts.load(), 1);

  answer = true;
  EXPECT_TRUE(sawControl(*peer, {.type = "elevation-result",
                                 .execError = "elevation was not granted (pkexec exit status 126)"}));
  // Once answered, a new request may ask again.
  answer = false;
  peer->playControl(request);
  for (int i = 0; i < 500 && prompts.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(prompts.load(), 2);
  // Ending the session ends the wait.
  s->closeQuiet();
}

}  // namespace
}  // namespace velmor::test
