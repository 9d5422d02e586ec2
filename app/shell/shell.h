// The desktop shell: one window showing the embedded web UI, the tray icon, and the window's own
// operations. The only entry point into the Qt code; no Qt types here.
#pragma once

#include "app/app/app.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/bridge/ws_bridge.h"

namespace velmor::shell {

// Runs until the application ends; returns the process exit code (0, or 1 when the shell cannot
// start). In order: adds the window operations to `catalogue` (before any transport can call it),
// starts the loopback bridge with `bridgeOptions` (so scripts and tests drive the windowed program
// as well), shows the window, calls app.startup on a thread of its own, and on the way out
// app.shutdown (through the close path) and cancels startup's scope.
int run(App& app, bridge::Catalogue& catalogue, bridge::EventBus& events,
        bridge::WsBridge::Options bridgeOptions);

}  // namespace velmor::shell
