#include "app/platform/linux/x11/x11_capturer.h"
#include "app/platform/linux/x11/x11_injector.h"
#include "app/platform/services.h"

namespace velmor::platform {

PlatformServices makePlatformServices() {
  return PlatformServices{
      .autostart = makeAutostart(),
      .elevation = makeElevation(),
      .protectorFor = [](const std::filesystem::path& dataDir) { return makeDataProtector(dataDir); },
      .openCapturer = x11CapturerFactory(),
      .openInjector = [] { return makeX11Injector(); },
      .commandRunner = makeCommandRunner(),
      .systemReport = makeSystemReport(),
      .mdnsBrowser = makeMdnsBrowser(),
      .userFolders = makeUserFolders(),
      .notifier = makeDesktopNotifier(),
  };
}

}  // namespace velmor::platform
