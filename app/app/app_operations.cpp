// The application's own bound operations: the device, quitting, settings, the unattended
// password, and this machine's screen.
#include <chrono>
#include <thread>

#include "app/app/app.h"
#include "app/internal/auth/unattended_password.h"
#include "app/internal/capture/screenshot.h"
#include "common/log.h"

namespace velmor {

namespace {
constexpr const char* kConfigNotLoaded = "config not loaded";
}

void App::registerOwnOperations(bridge::Catalogue& c) {
  using bridge::Args;
  using bridge::toResult;
  using nlohmann::json;

  c.add("GetDeviceID", [this](const Args&) -> Result<json> { return json(deviceId()); });
  // The unreadable-identity notice, for a page that opens after its event.
  c.add("GetIdentityProblem", [this](const Args&) -> Result<json> { return identityProblem(); });
  c.add("RegisterAsNewDevice", [this](const Args&) -> Result<json> {
    // The configuration is checked here because registerAsNewDevice uses config_ without checking
    // it.
    if (!config_) return Error{kConfigNotLoaded};
    auto id = registerAsNewDevice();
    if (!id) return id.error();
    return json(*id);
  });
  c.add("ForceQuit", [this](const Args&) -> Result<json> {
    forceQuit();
    return json(nullptr);
  });
  c.add("GetUserSettings", [this](const Args&) -> Result<json> {
    return json(config::toJson(config_ ? config_->getUserSettings() : config::UserSettings{}));
  });
  c.add("UpdateUserSettings", [this](const Args& a) -> Result<json> {
    config::UserSettings s;
    // The settings are parsed before the configuration is checked, so bad input answers "invalid
    // settings" even without a configuration.
    if (!config::fromJson(a.object(0), s)) return Error{"invalid settings"};
    if (!config_) return Error{kConfigNotLoaded};
    // The autostart flag is copied out because s is moved into the configuration on the next line.
    const bool autostart = s.autostartEnabled;
    if (auto st = config_->updateUserSettings(std::move(s)); !st) return st.error();
    // A failure to set autostart is only logged: the settings are already saved and the operation
    // still succeeds.
    if (platform_.autostart) {
      if (auto st = platform_.autostart->set(autostart); !st)
        log::warn("setAutostart", {{"err", st.errorText()}});
    }
    return json(nullptr);
  });
  c.add("SetUnattendedPassword", [this](const Args& a) -> Result<json> {
    const std::string password = a.text(0);
    // The password is checked before the configuration, and only its Argon2id hash is stored.
    if (auto st = auth::checkNewPassword(password); !st) return st.error();
    if (!config_) return Error{kConfigNotLoaded};
    auto hash = auth::hashArgon2id(password);
    if (!hash) return hash.error();
    return toResult(config_->setUnattendedPassword(*hash));
  });
  c.add("ClearUnattendedPassword", [this](const Args&) -> Result<json> {
    if (!config_) return Error{kConfigNotLoaded};
    // An empty hash clears the password; with it, every password-mode connection request is
    // refused.
    return toResult(config_->setUnattendedPassword(""));
  });
  // The sponsored video cache is not built; its operation answers as an empty cache.
  c.add("ClearAdCache", [](const Args&) -> Result<json> { return json(0); });

  c.add("GetMonitorCount", [this](const Args&) -> Result<json> {
    return json(capture::getMonitorCount(platform_.openCapturer));
  });
  c.add("CaptureScreenshot", [this](const Args& a) -> Result<json> {
    // Keep our own window out of the picture.
    if (window_) {
      window_->hide();
      // The 300 ms pause gives the hidden window time to leave the screen, and the window is shown
      // again even when the capture fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The first argument picks the monitor, narrowed to int.
    auto shot = capture::captureScreenshot(platform_.openCapturer, static_cast<int>(a.integer(0)));
    if (window_) window_->show();
    if (!shot) return shot.error();
    return json{{"base64", *shot}};
  });
}

}  // namespace velmor
