// Process entry: no command-line arguments are read. Exit code 0 on a normal end, 1 when the shell
// or the bridge fails. VELMOR_HEADLESS=1, or a build without Qt 6, runs without a window.
#include <csignal>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>

#include "app/app/app.h"
#include "app/bridge/ws_bridge.h"
#include "app/platform/linux/x11/x11_capturer.h"
#include "app/platform/linux/x11/x11_injector.h"
#include "app/resources/ui_assets.h"
#include "common/log.h"

#ifdef VELMOR_HAVE_SHELL
#include "app/shell/shell.h"
#endif

namespace {

[[maybe_unused]] bool envIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

uint16_t bridgePort() {
  const char* v = std::getenv("VELMOR_BRIDGE_PORT");
  if (!v || !*v) return 0;
  const long p = std::strtol(v, nullptr, 10);
  return p > 0 && p < 65536 ? static_cast<uint16_t>(p) : 0;
}

std::filesystem::path bridgeDataDir() {
  auto cfg = velmor::config::Config::load();
  return cfg ? cfg.value()->dataDir() : std::filesystem::path();
}

// Headless: no window, the loopback bridge only, until SIGINT or SIGTERM.
int runHeadless(velmor::App& app, velmor::bridge::Catalogue& catalogue, velmor::bridge::EventBus& events) {
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // inherited by every thread started from here

  auto bridge = velmor::bridge::WsBridge::start(
      catalogue, events,
      {.port = bridgePort(), .dataDir = bridgeDataDir(), .assets = velmor::ui::findUiAsset});
  if (!bridge) {
    velmor::log::error("application error", {{"err", bridge.errorText()}});
    return 1;
  }
  std::stop_source shellScope;
  std::jthread starter([&] { app.startup(shellScope.get_token()); });
  int sig = 0;
  sigwait(&sigs, &sig);
  app.shutdown();
  shellScope.request_stop();
  return 0;
}

}  // namespace

int main() {
  velmor::log::setMinLevel(velmor::log::Level::kInfo);
  velmor::bridge::EventBus events;
  velmor::PlatformServices services{
      velmor::platform::makeAutostart(), velmor::platform::makeElevation(),
      velmor::session::AgentDevices{velmor::platform::x11CapturerFactory(),
                                    [] { return velmor::platform::makeX11Injector(); }}};
  velmor::App app(events, services);
  if (auto cfg = velmor::config::Config::load())
    app.setStartMinimized(cfg.value()->getUserSettings().startMinimized);

  velmor::bridge::Catalogue catalogue;
  app.registerOperations(catalogue);

#ifdef VELMOR_HAVE_SHELL
  if (!envIs("VELMOR_HEADLESS", "1")) {
    return velmor::shell::run(
        app, catalogue, events,
        {.port = bridgePort(), .dataDir = bridgeDataDir(), .assets = velmor::ui::findUiAsset});
  }
#endif
  return runHeadless(app, catalogue, events);
}
