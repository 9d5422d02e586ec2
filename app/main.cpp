// Process entry: no command-line arguments are read; the environment is read once, here. Exit code
// 0 on a normal end, 1 when the shell or the bridge fails. VELMOR_HEADLESS=1, or a build without
// Qt 6, runs without a window.
#include <csignal>
#include <memory>
#include <stop_token>
#include <thread>

#include "app/app/app.h"
#include "app/app/launch_config.h"
#include "app/bridge/contract.h"
#include "app/bridge/ws_bridge.h"
#include "app/platform/services.h"
#include "app/resources/ui_assets.h"
#include "common/log.h"

#ifdef VELMOR_HAVE_SHELL
#include "app/shell/shell.h"
#endif

namespace {

// Headless: no window, the loopback bridge only, until SIGINT or SIGTERM.
int runHeadless(velmor::App& app, velmor::bridge::Catalogue& catalogue, velmor::bridge::EventBus& events,
                velmor::bridge::WsBridge::Options options) {
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // inherited by every thread started from here

  auto bridge = velmor::bridge::WsBridge::start(catalogue, events, std::move(options));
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
  using namespace velmor;
  log::setMinLevel(log::Level::kInfo);
  platform::adoptRelaunchEnvironment();
  const LaunchConfig launch = LaunchConfig::fromEnvironment();
  platform::PlatformServices platform = platform::makePlatformServices();

  auto loaded =
      config::Config::load(launch.serverURL, launch.dataDir, *platform.userFolders, platform.protectorFor);
  std::shared_ptr<config::Config> config = loaded ? *loaded : nullptr;
  const std::string configError = loaded ? std::string() : loaded.errorText();
  const std::filesystem::path dataDir = config ? config->dataDir() : std::filesystem::path();

  bridge::EventBus events(bridge::isContractEvent);
  bridge::Catalogue catalogue;
  std::unique_ptr<App> app;
  auto makeApp = [&](WindowControl* window) -> App& {
    app = std::make_unique<App>(launch, config, configError, events, platform, window);
    app->registerOperations(catalogue);
    // With a window, shell::run has already added the window's operations.
    bridge::logContractMismatches(
        catalogue, window ? bridge::Providers{bridge::Provider::kApp, bridge::Provider::kWindow}
                          : bridge::Providers{bridge::Provider::kApp});
    return *app;
  };
  bridge::WsBridge::Options bridgeOptions{
      .port = launch.bridgePort, .dataDir = dataDir, .assets = ui::findUiAsset};

#ifdef VELMOR_HAVE_SHELL
  if (!launch.headless) {
    return shell::run([&](WindowControl& window) -> AppLifecycle& { return makeApp(&window); }, catalogue,
                      events, std::move(bridgeOptions), dataDir);
  }
#endif
  return runHeadless(makeApp(nullptr), catalogue, events, std::move(bridgeOptions));
}
