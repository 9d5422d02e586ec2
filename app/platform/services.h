// Everything of the operating system the program uses, in one value built once at start and handed
// to the components that need it (fakes in tests, see tests/fakes/). Each interface header declares
// its free factory, defined once per system; makePlatformServices() is the one place that puts them
// together with the display's capturer and injector, so it is the seam a port to another system
// fills in. Every member may be shared between threads; each header states its own threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/platform/autostart.h"
#include "app/platform/capturer.h"
#include "app/platform/command_runner.h"
#include "app/platform/data_protector.h"
#include "app/platform/desktop_notifier.h"
#include "app/platform/elevation.h"
#include "app/platform/injector.h"
#include "app/platform/mdns_browser.h"
#include "app/platform/system_report.h"
#include "app/platform/user_folders.h"

namespace velmor::platform {

// The protector of credentials kept in files of one data directory.
using DataProtectorFactory =
    std::function<std::shared_ptr<DataProtector>(const std::filesystem::path& dataDir)>;

struct PlatformServices {
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Elevation> elevation;
  DataProtectorFactory protectorFor;
  // Each call opens a capturer or injector of its own: one per session, one per screenshot.
  CapturerFactory openCapturer;
  InjectorFactory openInjector;
  std::shared_ptr<CommandRunner> commandRunner;
  std::shared_ptr<SystemReport> systemReport;
  std::shared_ptr<MdnsBrowser> mdnsBrowser;
  std::shared_ptr<UserFolders> userFolders;
  std::shared_ptr<DesktopNotifier> notifier;
};

// The services of the system the program was built for. Opens nothing yet: the capturer and
// injector factories reach the display ($DISPLAY on Linux) only when called.
PlatformServices makePlatformServices();

}  // namespace velmor::platform
