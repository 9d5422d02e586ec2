#include "bench/session_soak/soak_round.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/session_soak/pointer.h"

namespace velmor::soak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPointerWait = 3s;
constexpr auto kSettle = 250ms;
constexpr int kPointerSlack = 2;
constexpr auto kErrorPoll = 100ms;

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}
  std::chrono::milliseconds left() const {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return d.count() > 0 ? d : 0ms;
  }

 private:
  Clock::time_point end_;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The operator types IDs in the grouped form the UI shows.
std::string dashed(const std::string& id) {
  if (id.size() != 9) return id;
  return id.substr(0, 3) + "-" + id.substr(3, 3) + "-" + id.substr(6);
}

// The same text the UI's serializeInput makes of a pointer move (JSON.stringify keeps this key order).
std::string mouseMove(double x, double y) {
  char text[96];
  std::snprintf(text, sizeof text, R"({"type":"mousemove","x":%g,"y":%g})", x, y);
  return text;
}

std::string checkPointer(const Peers& p, double x, double y, const Deadline& deadline) {
  const int wantX = p.monitor.x + static_cast<int>(std::lround(x * p.monitor.width));
  const int wantY = p.monitor.y + static_cast<int>(std::lround(y * p.monitor.height));
  const auto until = Clock::now() + std::min<std::chrono::milliseconds>(kPointerWait, deadline.left());
  std::optional<std::pair<int, int>> at;
  do {
    at = pointerPosition(p.display);
    if (at && std::abs(at->first - wantX) <= kPointerSlack && std::abs(at->second - wantY) <= kPointerSlack) {
      return {};
    }
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < until);
  if (!at) return "cannot read the pointer on " + p.display;
  return "input not applied: pointer at (" + std::to_string(at->first) + "," + std::to_string(at->second) +
         "), expected (" + std::to_string(wantX) + "," + std::to_string(wantY) + ")";
}

// Waits for `name` on `side`, and gives up early when either program reports a server error (a
// refused or rate-limited request never arrives, so its cause is the one worth printing).
std::optional<nlohmann::json> awaitEvent(Peers& p, test::BridgeClient& side, const std::string& name,
                                         const Deadline& deadline, std::string& serverError) {
  for (;;) {
    if (auto ev = side.waitEvent(name, std::min<std::chrono::milliseconds>(kErrorPoll, deadline.left())))
      return ev;
    for (auto [who, d] : {std::pair{"operator", &p.op}, std::pair{"agent", &p.agent}}) {
      if (auto e = d->bridge().waitEvent("ws:error", 0ms)) {
        serverError = std::string("; server error to the ") + who + ": " + e->value("code", "") + " " +
                      e->value("message", "");
        return std::nullopt;
      }
    }
    if (deadline.left() == 0ms) return std::nullopt;
  }
}

std::string callFailure(const char* side, const char* name, const test::CallAnswer& answer) {
  return std::string(side) + " " + name + " failed: " + (answer.error.empty() ? "no answer" : answer.error);
}

}  // namespace

void dropPendingEvents(test::BridgeClient& bridge) {
  for (const char* name :
       {"incoming:request", "connect:response", "session:started", "session:ended", "monitors:update",
        "agent:elevation", "agent:sysinfo", "agent:frame", "video:mode", "webrtc:video:offer",
        "webrtc:video:answer", "webrtc:video:ice", "chat:message", "ws:status", "ws:error"}) {
    while (bridge.waitEvent(name, 0ms)) {
    }
  }
}

RoundResult runRound(Peers& p, int round, std::chrono::milliseconds limit) {
  RoundResult r;
  dropPendingEvents(p.agent.bridge());
  dropPendingEvents(p.op.bridge());
  const Deadline deadline(limit);
  auto& agent = p.agent.bridge();
  auto& op = p.op.bridge();

  const auto start = Clock::now();
  if (auto a = op.call("Connect", {dashed(p.agentId), "confirm", ""}, deadline.left()); !a.ok) {
    r.failure = callFailure("operator", "Connect", a);
    return r;
  }
  std::string serverError;
  auto incoming = awaitEvent(p, agent, "incoming:request", deadline, serverError);
  if (!incoming) {
    r.failure = "agent got no incoming:request" + serverError;
    return r;
  }
  const std::string requester = incoming->value("fromDeviceID", "");
  if (requester != p.opId) {
    r.failure = "incoming:request from " + requester + ", not the operator " + p.opId;
    return r;
  }
  if (auto a = agent.call("AcceptConnection", {requester}, deadline.left()); !a.ok) {
    r.failure = callFailure("agent", "AcceptConnection", a);
    return r;
  }
  auto response = awaitEvent(p, op, "connect:response", deadline, serverError);
  if (!response) {
    r.failure = "operator got no connect:response" + serverError;
    return r;
  }
  if (response->value("accepted", false) != true) {
    r.failure = "connect:response refused: " + response->value("reason", std::string("(no reason)"));
    return r;
  }
  if (auto a = op.call("StartOperatorSession", {dashed(p.agentId)}, deadline.left()); !a.ok) {
    r.failure = callFailure("operator", "StartOperatorSession", a);
    return r;
  }
  if (!awaitEvent(p, op, "monitors:update", deadline, serverError)) {
    r.failure = "operator got no monitors:update (control channel not open)" + serverError;
    return r;
  }
  r.openMs = msSince(start);

  // Alternating sides of the screen, so every round's move is seen to land.
  const double x = round % 2 == 0 ? 0.25 : 0.75;
  if (auto a = op.call("SendInputEvent", {mouseMove(x, 0.5)}, deadline.left()); !a.ok) {
    r.failure = callFailure("operator", "SendInputEvent", a);
    return r;
  }
  if (auto problem = checkPointer(p, x, 0.5, deadline); !problem.empty()) {
    r.failure = problem;
    return r;
  }

  // The operator's EndSession answers only once its own side is closed, which may be after the agent
  // already saw the end: the call runs beside the wait so each is timed on its own.
  const auto ending = Clock::now();
  auto endCall = std::async(std::launch::async, [&op, left = deadline.left(), ending] {
    auto answer = op.call("EndSession", nlohmann::json::array(), left);
    return std::pair{std::move(answer), msSince(ending)};
  });
  const bool ended = awaitEvent(p, agent, "session:ended", deadline, serverError).has_value();
  if (ended) r.endMs = msSince(ending);
  auto [answer, callMs] = endCall.get();
  r.endCallMs = callMs;
  if (!answer.ok) {
    r.failure = callFailure("operator", "EndSession", answer);
    return r;
  }
  if (!ended) {
    r.failure = "agent got no session:ended" + serverError;
    return r;
  }
  // The agent's teardown (streamer, peer connection) goes on after the event; the next request
  // should find it done, as a person's next connection would.
  std::this_thread::sleep_for(kSettle);
  return r;
}

void recover(Peers& p) {
  for (auto* side : {&p.op, &p.agent}) (void)side->bridge().call("EndSession", nlohmann::json::array(), 5s);
  std::this_thread::sleep_for(1s);
  dropPendingEvents(p.agent.bridge());
  dropPendingEvents(p.op.bridge());
}

}  // namespace velmor::soak
