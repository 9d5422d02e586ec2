#include "app/app/app.h"

#include <chrono>
#include <ctime>

#include "app/app/build_info.h"
#include "app/internal/webrtc/peer.h"
#include "common/log.h"

namespace velmor {

App::App(bridge::EventBus& events, PlatformServices platform)
    : events_(events), platform_(std::move(platform)) {}

App::~App() = default;

std::shared_ptr<config::Config> App::cfg() {
  std::lock_guard lock(componentsMu_);
  return cfg_;
}

std::shared_ptr<const identity::Identity> App::identity() {
  std::lock_guard lock(componentsMu_);
  return identity_;
}

std::shared_ptr<db::Database> App::database() {
  std::lock_guard lock(componentsMu_);
  return sqliteDB_;
}

std::stop_token App::scope() {
  std::lock_guard lock(componentsMu_);
  return ctx_ ? ctx_->get_token() : std::stop_token{};
}

std::stop_token App::waitCtx() {
  for (;;) {
    {
      std::lock_guard lock(componentsMu_);
      if (ctx_) return ctx_->get_token();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void App::startup(std::stop_token shellScope) {
  std::stop_token appScope;
  {
    std::lock_guard lock(componentsMu_);
    ctx_.emplace();
    appScope = ctx_->get_token();
  }
  // The application scope is derived from the shell's: ending the shell's ends ours.
  shellLink_.emplace(shellScope, [this] { shutdown(); });

  if (startMinimized_ && window_) window_->hide();
  // The WebRTC stack's one-time set-up (its DTLS key) would otherwise delay the first session.
  tasks_.emplace_back([](std::stop_token) { (void)webrtc::warmUp(); });

  auto loaded = config::Config::load();
  if (!loaded) {
    log::error("load config", {{"err", loaded.errorText()}});
    return;
  }
  {
    std::lock_guard lock(componentsMu_);
    cfg_ = *loaded;
  }
  auto config = *loaded;

  identity::Manager manager(config->dataDir() / "identity.json", config->protector());
  auto id = manager.load(appScope, config->serverURL(), build::kPlatform, build::kVersion);
  if (!id) {
    log::error("load identity", {{"err", id.errorText()}});
    return;
  }
  {
    std::lock_guard lock(componentsMu_);
    identity_ = std::make_shared<const identity::Identity>(*id);
  }
  log::info("identity loaded", {{"device_id", id->deviceId}});
  emit("device:ready", {{"deviceID", id->deviceId}});

  auto opened = db::Database::open(config->dataDir() / "app.db");
  if (!opened) {
    log::error("open sqlite", {{"err", opened.errorText()}});
    return;
  }
  {
    std::lock_guard lock(componentsMu_);
    sqliteDB_ = *opened;
    chatStore_ = std::make_shared<chat::Store>(sqliteDB_);
  }
  startHistoryCleanup();
  startSignaling(config, *id);
}

// Old chat messages and session rows go once per start, following the retention settings; a
// setting of 0 keeps everything.
void App::startHistoryCleanup() {
  auto config = cfg();
  auto database = this->database();
  tasks_.emplace_back([config, database](std::stop_token) {
    const auto settings = config->getUserSettings();
    const std::time_t now = std::time(nullptr);
    auto days = [](int64_t v) { return static_cast<int>(v); };
    if (settings.chatHistoryDays > 0) (void)database->cleanupChat(days(settings.chatHistoryDays), now);
    if (settings.sessionHistoryDays > 0)
      (void)database->cleanupSessionHistory(days(settings.sessionHistoryDays), now);
  });
}

void App::shutdown() {
  {
    std::lock_guard lock(componentsMu_);
    if (ctx_) ctx_->request_stop();
  }
  std::lock_guard lock(mu_);
  if (activeSession_) activeSession_->close();
}

bool App::onBeforeClose() {
  bool force;
  std::shared_ptr<session::Session> s;
  {
    std::lock_guard lock(mu_);
    force = forceQuit_;
    s = std::move(activeSession_);
  }
  if (s) closeSession(s, false);
  if (force) return false;
  auto config = cfg();
  if (!config) return false;
  if (!config->getUserSettings().minimizeToTray) return false;
  if (window_) window_->hide();
  return true;
}

void App::forceQuit() {
  {
    std::lock_guard lock(mu_);
    forceQuit_ = true;
  }
  if (window_) window_->quit();
}

std::string App::getDeviceID() {
  auto id = identity();
  return id ? id->deviceId : std::string();
}

std::string App::deviceIdForTray() {
  return getDeviceID();
}

config::UserSettings App::getUserSettings() {
  auto config = cfg();
  if (!config) return config::UserSettings{};
  return config->getUserSettings();
}

Status App::updateUserSettings(config::UserSettings s) {
  auto config = cfg();
  if (!config) return Error{"config not loaded"};
  const bool autostart = s.autostartEnabled;
  if (auto st = config->updateUserSettings(std::move(s)); !st) return st;
  if (platform_.autostart) {
    if (auto st = platform_.autostart->set(autostart); !st)
      log::warn("setAutostart", {{"err", st.errorText()}});
  }
  return {};
}

std::pair<config::ConnectionConfig, std::optional<Error>> App::getConnectionConfig() {
  auto config = cfg();
  if (!config) return {config::ConnectionConfig{}, Error{"config not loaded"}};
  return config->loadConnectionConfig();
}

db::CacheStats App::getCacheStats() {
  auto database = this->database();
  return database ? database->cacheStats() : db::CacheStats{};
}

db::UserStats App::getUserStats() {
  auto database = this->database();
  return database ? database->userStats() : db::UserStats{};
}

Result<int64_t> App::clearSessionHistory() {
  auto database = this->database();
  if (!database) return Error{"db not ready"};
  return database->clearSessionHistory();
}

Result<int64_t> App::clearChatHistory() {
  auto database = this->database();
  if (!database) return Error{"db not ready"};
  return database->clearChatHistory();
}

}  // namespace velmor
