// The application object: start-up and shut-down of every long-lived component, and the
// operations the UI calls through the bridge. Components know nothing of each other; App wires them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app/window_control.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/internal/config/config.h"
#include "app/internal/db/database.h"
#include "app/internal/identity/identity.h"
#include "app/platform/autostart.h"
#include "app/platform/elevation.h"

namespace velmor {

// Facilities of the operating system handed to the application (fakes in tests).
struct PlatformServices {
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::Elevation> elevation;
};

class App {
 public:
  App(bridge::EventBus& events, PlatformServices platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Read at process start, before the shell runs.
  void setStartMinimized(bool v) { startMinimized_ = v; }
  void setWindow(WindowControl* window) { window_ = window; }

  // Shell hooks.
  void startup(std::stop_token shellScope);
  void shutdown();
  bool onBeforeClose();

  // Registers every bound operation.
  void registerOperations(bridge::Catalogue& catalogue);

  // The application scope; waits (50 ms steps) until startup has stored it.
  std::stop_token waitCtx();

  // Bound operations.
  std::string getDeviceID();
  void forceQuit();
  config::UserSettings getUserSettings();
  Status updateUserSettings(config::UserSettings s);
  std::pair<config::ConnectionConfig, std::optional<Error>> getConnectionConfig();
  Status saveConnectionConfig(const config::ConnectionConfig& c);
  db::CacheStats getCacheStats();
  db::UserStats getUserStats();
  Result<int64_t> clearSessionHistory();
  Result<int64_t> clearChatHistory();

  // For the tray: the identity's device ID under `mu_`.
  std::string deviceIdForTray();

 private:
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) { events_.emit(name, payload); }
  void startHistoryCleanup();

  bridge::EventBus& events_;
  PlatformServices platform_;
  WindowControl* window_ = nullptr;

  // Components as startup left them; copies are taken under componentsMu_ because bound operations
  // may run while startup is still filling them in.
  std::shared_ptr<config::Config> cfg();
  std::shared_ptr<const identity::Identity> identity();
  std::shared_ptr<db::Database> database();
  std::stop_token scope();

  // Fields in start-up order; each is set once by startup and not replaced afterwards.
  std::mutex componentsMu_;
  std::optional<std::stop_source> ctx_;
  bool startMinimized_ = false;
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<const identity::Identity> identity_;
  std::shared_ptr<db::Database> sqliteDB_;

  std::mutex mu_;  // guards forceQuit_ (and the active session)
  bool forceQuit_ = false;
  std::shared_mutex wsConnectedMu_;
  bool wsConnected_ = false;

  std::optional<std::stop_callback<std::function<void()>>> shellLink_;
  std::vector<std::jthread> tasks_;
};

}  // namespace velmor
