// PlatformServices made of fakes, with the fakes kept at hand so a test can script and inspect
// them. The capturer and injector factories hand out forwarders to the one fake capturer and
// injector, so what a session did to them stays visible after it closed them.
#pragma once

#include <memory>

#include "app/platform/services.h"
#include "tests/fakes/fake_autostart.h"
#include "tests/fakes/fake_capturer.h"
#include "tests/fakes/fake_command_runner.h"
#include "tests/fakes/fake_data_protector.h"
#include "tests/fakes/fake_elevation.h"
#include "tests/fakes/fake_mdns_browser.h"
#include "tests/fakes/fake_system_report.h"
#include "tests/fakes/fake_user_folders.h"
#include "tests/fakes/recording_injector.h"

namespace velmor::test {

// Holds each fake behind a shared_ptr, so the services handed to the code under test and the test
// itself point at the same objects. The capturer defaults to 640x480 frames.
struct FakePlatform {
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeElevation> elevation = std::make_shared<FakeElevation>();
  std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>(640, 480);
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
  std::shared_ptr<FakeSystemReport> report = std::make_shared<FakeSystemReport>();
  std::shared_ptr<FakeMdnsBrowser> mdns = std::make_shared<FakeMdnsBrowser>();
  std::shared_ptr<FakeUserFolders> folders;

  // The folders fake is the only one built from a constructor argument, the home directory.
  explicit FakePlatform(const std::filesystem::path& home = "/nonexistent/home")
      : folders(std::make_shared<FakeUserFolders>(home)) {}

  platform::PlatformServices services() const;
};

namespace detail {

// Each opened capturer is a new forwarder that passes every call to the one shared fake. When a
// session destroys its capturer, only the forwarder goes; the fake's close and frame counts stay
// readable afterwards.
class CapturerForwarder : public platform::Capturer {
 public:
  explicit CapturerForwarder(std::shared_ptr<FakeCapturer> c) : c_(std::move(c)) {}
  void close() override { c_->close(); }
  Result<Image> frame() override { return c_->frame(); }
  platform::MonitorBounds monitorBounds(int i) override { return c_->monitorBounds(i); }
  int monitorCount() override { return c_->monitorCount(); }
  Status setMonitor(int i) override { return c_->setMonitor(i); }

 private:
  std::shared_ptr<FakeCapturer> c_;
};

// Same arrangement as the capturer forwarder: every opened injector passes its calls through to
// the one shared RecordingInjector, which outlives each session's injector.
class InjectorForwarder : public platform::Injector {
 public:
  explicit InjectorForwarder(std::shared_ptr<RecordingInjector> i) : i_(std::move(i)) {}
  Status injectKey(std::string_view name, bool down) override { return i_->injectKey(name, down); }
  Status injectMouseButton(int button, bool down) override { return i_->injectMouseButton(button, down); }
  Status injectMouseMove(double x, double y) override { return i_->injectMouseMove(x, y); }
  Status injectWheel(double deltaY) override { return i_->injectWheel(deltaY); }
  void setTargetBounds(int x, int y, int w, int h) override { i_->setTargetBounds(x, y, w, h); }

 private:
  std::shared_ptr<RecordingInjector> i_;
};

}  // namespace detail

// The factories capture shared_ptr copies, so the fakes stay alive while the returned services
// exist, even after this FakePlatform is gone. The protector factory ignores its path and returns
// a new FakeDataProtector on each call. Because that protector keeps no state, values stored
// through one instance unprotect through any other.
inline platform::PlatformServices FakePlatform::services() const {
  return platform::PlatformServices{
      .autostart = autostart,
      .elevation = elevation,
      .protectorFor = [](const std::filesystem::path&) { return std::make_shared<FakeDataProtector>(); },
      .openCapturer = [c = capturer]() -> Result<std::unique_ptr<platform::Capturer>> {
        return std::unique_ptr<platform::Capturer>(std::make_unique<detail::CapturerForwarder>(c));
      },
      .openInjector = [i = injector]() -> Result<std::unique_ptr<platform::Injector>> {
        return std::unique_ptr<platform::Injector>(std::make_unique<detail::InjectorForwarder>(i));
      },
      .commandRunner = commands,
      .systemReport = report,
      .mdnsBrowser = mdns,
      .userFolders = folders,
  };
}

}  // namespace velmor::test
