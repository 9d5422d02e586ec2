// The application object: start-up and shut-down of every long-lived component, and the wiring
// between them. Its jobs beyond that are services of their own, each registering its own bridge
// operations: history and chat, server status, the session controller (with the agent's video).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app/history_service.h"
#include "app/app/late.h"
#include "app/app/launch_config.h"
#include "app/app/lifecycle.h"
#include "app/app/server_status.h"
#include "app/app/update_operations.h"
#include "app/app/window_control.h"
#include "app/bridge/catalogue.h"
#include "app/bridge/event_bus.h"
#include "app/internal/account/book_sync.h"
#include "app/internal/account/client.h"
#include "app/internal/assistant/service.h"
#include "app/internal/book/presence.h"
#include "app/internal/book/store.h"
#include "app/internal/config/config.h"
#include "app/internal/controller/session_controller.h"
#include "app/internal/identity/identity.h"
#include "app/internal/signaling/client.h"
#include "app/platform/services.h"
#include "common/task_group.h"

namespace velmor {

class App final : public AppLifecycle {
 public:
  // `config` is null when it could not be loaded (start-up then stops at its first step, after
  // logging `configError`); `window` is null when the program runs headless.
  App(LaunchConfig launch, std::shared_ptr<config::Config> config, std::string configError,
      bridge::EventBus& events, platform::PlatformServices platform, WindowControl* window);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every bound operation of the application and its services.
  void registerOperations(bridge::Catalogue& catalogue);

  void startup(std::stop_token shellScope) override;
  void shutdown() override;
  bool onBeforeClose() override;
  void forceQuit() override;
  std::string deviceId() override;
  bool startMinimized() override;

 private:
  void registerOwnOperations(bridge::Catalogue& catalogue);
  // The start-up steps that need the device's identity: "device:ready", the database, signalling.
  void startWithIdentity(const identity::Identity& id, const config::UserSettings& settings);
  void startSignaling(const identity::Identity& id);
  // The account client and the book's synchronisation with its worker.
  void startAccount(const identity::Identity& id, const std::shared_ptr<db::Database>& database);
  // A successful book edit, for the account's server copy.
  void bookChanged(const account::Change& change);
  // The updater and its loop; none when it cannot be created.
  void startUpdates();
  // Start-up stopped because the saved token cannot be read: keep the notice for pages that open
  // later, and tell the page open now.
  void reportUnreadableIdentity(const std::string& cause);
  // The notice's payload ({message, cause}), or null when start-up did not stop on the identity.
  nlohmann::json identityProblem() const;
  // The notice's way out: a new registration, then the start-up steps that were skipped. Returns
  // the new device ID.
  Result<std::string> registerAsNewDevice();
  std::stop_token scope() const { return tasks_.token(); }
  // Where presence is asked, once the configuration and identity are there.
  std::optional<book::PresenceServer> presenceServer() const;
  // Where the assistant's requests go, on the same terms.
  std::optional<assistant::ServerAccess> assistantServer() const;
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) { events_.emit(name, payload); }

  const LaunchConfig launch_;
  const std::shared_ptr<config::Config> config_;
  const std::string configError_;
  bridge::EventBus& events_;
  const platform::PlatformServices platform_;
  WindowControl* const window_;

  HistoryService history_;
  ServerStatus servers_;
  UpdateService updates_;
  Late<const identity::Identity> identity_;
  Late<controller::SessionController> controller_;
  Late<book::Store> book_;
  Late<account::Client> account_;
  Late<account::BookSync> bookSync_;
  std::atomic<bool> forceQuit_{false};
  std::atomic<bool> tookOver_{false};

  mutable std::mutex identityMu_;
  nlohmann::json identityProblem_;  // null while there is none
  bool reregistering_ = false;      // under identityMu_: one new registration at a time

  std::optional<std::stop_callback<std::function<void()>>> shellLink_;
  // The application scope: every background task, joined when App goes.
  TaskGroup tasks_;
};

}  // namespace velmor
