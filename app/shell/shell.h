// The desktop shell: one window showing the embedded web UI, the tray icon, and the window's own
// operations. The only entry point into the Qt code; no Qt types here, and nothing of App beyond
// its lifecycle.
#pragma once

#include <filesystem>
#include <functional>

#include "app/app/lifecycle.h"
#include "app/app/window_control.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/bridge/ws_bridge.h"

namespace velmor::shell {

// Builds the application once its window exists, hands it the window and registers its operations
// in the catalogue. Called once, on the GUI thread, before any transport can call the catalogue.
using AppFactory = std::function<AppLifecycle&(WindowControl& window)>;

// Runs until the application ends; returns the process exit code (0, or 1 when the shell cannot
// start). In order: adds the window operations to `catalogue`, builds the application, starts the
// loopback bridge with `bridgeOptions` (so scripts and tests drive the windowed program as well),
// shows the window, calls startup on a thread of its own, and on the way out shuts the
// application down (through the close path) and cancels startup's scope. The web view keeps its
// storage under `dataDir` ("webview").
int run(const AppFactory& makeApp, bridge::Catalogue& catalogue, bridge::EventBus& events,
        bridge::WsBridge::Options bridgeOptions, const std::filesystem::path& dataDir);

}  // namespace velmor::shell
