#include "app/platform/services.h"
#include "app/platform/windows/display_monitors.h"
#include "app/platform/windows/windows_capturer.h"
#include "app/platform/windows/windows_injector.h"

namespace velmor::platform {

PlatformServices makePlatformServices() {
  // Before any window or display query: bounds, frames and pointer positions are then all in
  // physical pixels.
  win::ensureDpiAware();
  return PlatformServices{
      .autostart = makeAutostart(),
      .elevation = makeElevation(),
      .protectorFor = [](const std::filesystem::path& dataDir) { return makeDataProtector(dataDir); },
      .openCapturer = [] { return win::makeWindowsCapturer(); },
      .openInjector = [] { return win::makeWindowsInjector(); },
      .commandRunner = makeCommandRunner(),
      .systemReport = makeSystemReport(),
      .mdnsBrowser = makeMdnsBrowser(),
      .userFolders = makeUserFolders(),
      .notifier = makeDesktopNotifier(),
  };
}

}  // namespace velmor::platform
