/*
 * Registers the session operations in the bridge catalogue, and each one reads the controller from
 * a late-filled slot when it is called, not when it is registered. Operations that need a live
 * controller go through `with`, which rejects with kNotConnected until the slot is set. The rest
 * answer a neutral value instead: null, an empty ICE list, empty sysinfo or the configured video
 * mode, or, for chat, kNoActiveSession. Only SendInputEvent is registered in order, so its calls
 * run one at a time in the order the page sent them.
 */
#include "app/app/session_operations.h"

namespace velmor {

using bridge::Args;
using bridge::toResult;
using nlohmann::json;

void registerSessionOperations(bridge::Catalogue& c, SessionOperationsContext ctx) {
  // ctx.controller is a reference, so slot names the caller's Late object and every handler
  // captures it by reference; that object must outlive the catalogue's handlers.
  auto& slot = ctx.controller;
  // Until start-up has built the controller there is no signalling, so no session either.
  auto with = [&slot](auto fn) {
    // The slot is read again on every call, so handlers registered before start-up start working
    // as soon as the controller is set.
    return [&slot, fn](const Args& a) -> Result<json> {
      auto controller = slot.get();
      if (!controller) return Error{controller::kNotConnected};
      return fn(*controller, a);
    };
  };

  c.add("Connect", with([](controller::SessionController& s, const Args& a) {
          // The third argument is optional and becomes an empty string when only two are sent; a
          // missing first or second argument throws ArgumentError, which the catalogue turns into
          // a rejection.
          return toResult(s.connect(a.text(0), a.text(1), a.size() > 2 ? a.text(2) : ""));
        }));
  c.add("AcceptConnection", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.acceptConnection(a.text(0)));
        }));
  c.add("RejectConnection", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.rejectConnection(a.text(0)));
        }));
  c.add("StartOperatorSession", with([](controller::SessionController& s, const Args& a) -> Result<json> {
          // A failed status becomes the rejection; success answers 0 rather than the null that
          // toResult would give.
          if (auto st = s.startOperatorSession(a.text(0)); !st) return st.error();
          return json(0);
        }));
  c.add("EndSession", [&slot](const Args&) -> Result<json> {
    // With no controller there is nothing to end, so the call answers null either way.
    if (auto controller = slot.get()) controller->endSession();
    return json(nullptr);
  });
  c.add("GetUnattendedFailures", [&slot](const Args&) -> Result<json> {
    auto controller = slot.get();
    return controller ? controller->unattendedFailures() : json(nullptr);
  });
  c.add("GetICEConfig", [&slot, scope = ctx.scope](const Args&) -> Result<json> {
    auto controller = slot.get();
    // scope() is called only when a controller exists; otherwise the answer is an empty server
    // list.
    return json(controller ? controller->iceServers(scope()) : std::vector<ICEServerConfig>{});
  });
  c.add("SwitchMonitor", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.switchMonitor(static_cast<int>(a.integer(0))));
        }));
  // A button's release must never overtake its press.
  c.add(
      "SendInputEvent",
      [&slot](const Args& a) -> Result<json> {
        auto controller = slot.get();
        // With no controller the input event is dropped and the call still succeeds.
        return toResult(controller ? controller->sendInput(a.text(0)) : Status::success());
      },
      bridge::CallOrder::kInOrder);
  c.add("RequestElevation",
        with([](controller::SessionController& s, const Args&) { return toResult(s.requestElevation()); }));
  c.add("SendRemoteCommand", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.sendRemoteCommand(a.text(0), a.text(1), a.text(2)));
        }));
  c.add("GetRemoteSysinfo", [&slot](const Args&) -> Result<json> {
    auto controller = slot.get();
    return controller ? controller->remoteSysinfo() : json{{"sysinfo", ""}, {"os", ""}};
  });
  c.add("SendChatMessage", [&slot](const Args& a) -> Result<json> {
    auto controller = slot.get();
    // Chat rejects with kNoActiveSession rather than kNotConnected, which is why it does not go
    // through `with`.
    if (!controller) return Error{controller::kNoActiveSession};
    return toResult(controller->sendChatMessage(a.text(0)));
  });

  c.add("SendWebRTCVideoSignal", with([](controller::SessionController& s, const Args& a) {
          return toResult(s.sendVideoSignal(a.text(0), a.text(1), a.text(2)));
        }));
  c.add("FlushVideoSignals", [&slot](const Args&) -> Result<json> {
    if (auto controller = slot.get()) controller->flushVideoSignals();
    return json(nullptr);
  });
  // The configured mode, not whether a streamer runs now: an agent page that asks before a session
  // exists must already know it need not stream its canvas.
  c.add("GetVideoMode", [&slot, backend = ctx.backendVideo](const Args&) -> Result<json> {
    auto controller = slot.get();
    if (controller) return json(controller->videoMode());
    // Example: with backendVideo left at its default of true and no controller yet, the answer is
    // "backend".
    return json(backend ? "backend" : "canvas");
  });
}

}  // namespace velmor
