// Remote commands on the agent: a session runs a bounded number at once and ends every one of them
// with itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/internal/session/control_message.h"
#include "app/internal/session/session.h"
#include "tests/controller/fake_peer.h"
#include "tests/fakes/fake_capturer.h"
#include "tests/fakes/fake_command_runner.h"

namespace velmor::test {
namespace {

std::unique_ptr<session::Session> agentSession(FakePeerFactory& peers,
                                               std::shared_ptr<FakeCommandRunner> runner) {
  session::Services services;
  services.openPeer = peers.factory();
  services.openCapturer = []() -> Result<std::unique_ptr<platform::Capturer>> {
    return std::unique_ptr<platform::Capturer>(new FakeCapturer(64, 48));
  };
  services.commands = std::move(runner);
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

}  // namespace
}  // namespace velmor::test
