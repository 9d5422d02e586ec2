// One session of the soak: asked for by the operator, accepted by the agent, open once the agent's
// control channel reports its monitors, one pointer move, then ended by the operator.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bench/session_soak/programs.h"
#include "tests/capture/support/xvfb.h"

namespace velmor::soak {

struct Peers {
  DesktopRun& agent;
  DesktopRun& op;
  std::string agentId;
  std::string opId;
  std::string display;          // the agent's screen
  testing::ScreenRect monitor;  // its only monitor
};

struct RoundResult {
  std::optional<double> openMs;     // Connect called until the operator's "monitors:update"
  std::optional<double> endMs;      // EndSession called until the agent's "session:ended"
  std::optional<double> endCallMs;  // the operator's EndSession call until it answered
  std::string failure;              // empty when the round passed
};

RoundResult runRound(Peers& peers, int round, std::chrono::milliseconds limit);

// After a failed round: both sides end whatever they still hold, so the next round starts clean.
void recover(Peers& peers);

// Forgets the events left from earlier rounds, so a late one is never taken for the next round's.
void dropPendingEvents(test::BridgeClient& bridge);

}  // namespace velmor::soak
