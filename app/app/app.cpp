/*
 * Runs the application object's life. Construction wires the server-status and update services to
 * callbacks into App. Start-up loads the device identity and then, in order, opens the database,
 * the book store, the account client with its book sync, the updater, and the signalling client
 * with its session controller. Components that appear only during start-up live in Late slots,
 * which operations registered earlier read at call time. Background work runs in tasks_, whose
 * token is the application scope. An unreadable device token stops start-up and leaves a notice
 * that registerAsNewDevice can clear by re-registering and running the skipped steps.
 */
#include "app/app/app.h"

#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "app/app/account_operations.h"
#include "app/app/agent_video.h"
#include "app/app/assistant_operations.h"
#include "app/app/book_operations.h"
#include "app/app/build_info.h"
#include "app/app/file_operations.h"
#include "app/app/ice_servers.h"
#include "app/app/incoming_alerts.h"
#include "app/app/session_operations.h"
#include "app/app/session_services.h"
#include "app/internal/webrtc/peer.h"
#include "app/platform/elevation.h"
#include "common/log.h"

namespace velmor {

// Each service reaches back into App through lambdas that capture this. The scope is always the
// task group's current token, and updates spawn their work into tasks_, so that work is cancelled
// and joined together with the application's own.
App::App(LaunchConfig launch, std::shared_ptr<config::Config> config, std::string configError,
         bridge::EventBus& events, platform::PlatformServices platform, WindowControl* window)
    : launch_(std::move(launch)),
      config_(std::move(config)),
      configError_(std::move(configError)),
      events_(events),
      platform_(std::move(platform)),
      window_(window),
      servers_(config_, platform_.mdnsBrowser, events_, [this] { return scope(); }),
      updates_(
          {.installer = updater::makeSystemInstaller(),
           .emit = [this](const std::string& name, const nlohmann::json& payload) { emit(name, payload); },
           .forceQuit = [this] { forceQuit(); },
           .scope = [this] { return scope(); },
           .spawn =
               [this](std::function<void(std::stop_token)> fn) { return tasks_.spawn(std::move(fn)); }}) {}

// The order matters. shutdown cancels the scope and closes any session, the controller then shuts
// down, and only after that tasks_.stop() joins the background tasks, so none of them outlives the
// objects it uses.
App::~App() {
  shutdown();
  if (auto controller = controller_.get()) controller->shutdown();
  tasks_.stop();
}

// The book, account and assistant operations get Late slots and lambdas rather than objects,
// because those objects exist only once start-up reaches them; incoming alerts are an event
// subscription, not an operation.
void App::registerOperations(bridge::Catalogue& catalogue) {
  registerOwnOperations(catalogue);
  registerHistoryOperations(catalogue, history_);
  registerServerOperations(catalogue, servers_);
  registerSessionOperations(
      catalogue,
      {.controller = controller_, .backendVideo = launch_.backendVideo, .scope = [this] { return scope(); }});
  registerFileOperations(catalogue, {.controller = controller_, .folders = platform_.userFolders});
  registerUpdateOperations(catalogue, updates_);
  subscribeIncomingAlerts(events_, {.config = config_, .notifier = platform_.notifier});
  registerBookOperations(catalogue, {.store = book_,
                                     .chooser = windowFileChooser(window_),
                                     .deviceId = [this] { return deviceId(); },
                                     .presenceServer = [this] { return presenceServer(); },
                                     .changed = [this](const account::Change& c) { bookChanged(c); },
                                     .scope = [this] { return scope(); }});
  registerAccountOperations(catalogue,
                            {.client = account_, .sync = bookSync_, .scope = [this] { return scope(); }});
  registerAssistantOperations(
      catalogue,
      {.server = [this] { return assistantServer(); },
       .deviceId = [this] { return deviceId(); },
       .systemReport = platform_.systemReport,
       .emit = [this](const std::string& name, const nlohmann::json& payload) { emit(name, payload); },
       .openUrl =
           [this](const std::string& url) {
             // Opening the browser runs as a background task, so the operation returns at once and
             // the task stops with the application scope.
             tasks_.spawn([url](std::stop_token st) { openInBrowser(url, st); });
           },
       .spawn = [this](std::function<void(std::stop_token)> fn) { return tasks_.spawn(std::move(fn)); },
       .scope = [this] { return scope(); }});
}

void App::startup(std::stop_token shellScope) {
  // The application scope is derived from the shell's: ending the shell's ends ours.
  shellLink_.emplace(shellScope, [this] { shutdown(); });

  // A missing configuration gives default settings, but start-up stops just below in that case, so
  // the settings are used only once an identity is loaded.
  const config::UserSettings settings = config_ ? config_->getUserSettings() : config::UserSettings{};
  // The WebRTC stack's one-time set-up (its DTLS key) would otherwise delay the first session.
  tasks_.spawn([](std::stop_token) { (void)webrtc::warmUp(); });

  // Without a configuration nothing else starts: no identity, database, account, updates or
  // signalling.
  if (!config_) {
    log::error("load config", {{"err", configError_}});
    return;
  }
  identity::Manager manager(config_->dataDir() / "identity.json", config_->protector());
  bool tokenUnreadable = false;
  // load reports through tokenUnreadable whether the failure came from a saved token that cannot
  // be read. Only that case leaves a notice; every other failure is just logged and stops
  // start-up.
  auto id = manager.load(scope(), config_->serverURL(), build::kPlatform, build::kVersion, &tokenUnreadable);
  if (!id) {
    log::error("load identity", {{"err", id.errorText()}});
    if (tokenUnreadable) reportUnreadableIdentity(id.errorText());
    return;
  }
  startWithIdentity(*id, settings);
}

void App::startWithIdentity(const identity::Identity& id, const config::UserSettings& settings) {
  // identity_ is set before device:ready goes out, so deviceId() and presenceServer() already
  // answer when the page hears the event.
  identity_.set(std::make_shared<const identity::Identity>(id));
  log::info("identity loaded", {{"device_id", id.deviceId}});
  emit("device:ready", {{"deviceID", id.deviceId}});

  auto opened = db::Database::open(config_->dataDir() / "app.db");
  // If the database cannot be opened, start-up stops here: history, the book store, the account,
  // updates and signalling all stay unset, although device:ready has already been sent.
  if (!opened) {
    log::error("open sqlite", {{"err", opened.errorText()}});
    return;
  }
  history_.attach(*opened);
  // The store seals saved passwords with the same per-user key as the device token.
  book_.set(std::make_shared<book::Store>(
      *opened, std::shared_ptr<platform::DataProtector>(config_, &config_->protector())));
  // History clean-up runs in the background with the settings and the current time, so start-up
  // does not wait for it.
  tasks_.spawn([this, settings](std::stop_token) { history_.cleanUp(settings, std::time(nullptr)); });
  // This must come after book_ is set, because the book sync takes book_.get() when it is built.
  startAccount(id, *opened);
  startUpdates();
  startSignaling(id);
}

void App::startAccount(const identity::Identity& id, const std::shared_ptr<db::Database>& database) {
  // The protector is handed over as an aliasing shared_ptr. It points at config_'s protector but
  // shares config_'s ownership, so the configuration stays alive as long as the client holds it.
  auto client = std::make_shared<account::Client>(
      config_->serverURL(), id.deviceId, config_->dataDir() / "account.json",
      std::shared_ptr<platform::DataProtector>(config_, &config_->protector()), book::systemNow);
  // The saved account state is loaded before the client is published in account_, so the first
  // status request already sees a stored sign-in.
  client->load();
  auto sync =
      std::make_shared<account::BookSync>(client, book_.get(), account::PushQueue(database), book::systemNow);
  // Both slots are set before the sync worker is spawned, so sign-in and book edits can reach the
  // sync as soon as it runs.
  account_.set(client);
  bookSync_.set(sync);
  tasks_.spawn([sync](std::stop_token st) { sync->run(st); });
}

void App::bookChanged(const account::Change& change) {
  // Edits made before startAccount has run are not forwarded to any sync.
  if (auto sync = bookSync_.get()) sync->changed(change);
}

void App::startUpdates() {
  // A build without a release key, or a data directory where the cache cannot be made, runs on
  // without updates.
  auto updater = updater::Updater::create(config_->serverURL(), build::kVersion, updater::builtInPublicKey(),
                                          config_->dataDir() / "updates");
  if (!updater) return;
  // The updater is attached before its loop is spawned, and the loop gets the application scope's
  // token.
  updates_.attach(*updater);
  tasks_.spawn([this](std::stop_token st) { updates_.runLoop(st); });
}

void App::reportUnreadableIdentity(const std::string& cause) {
  const nlohmann::json problem{
      {"message",
       "This device's saved credentials cannot be read (" + cause +
           "), so it cannot sign in to the server with them. Registering it as a new device gives it a new "
           "ID; the old identity file is kept aside (identity.json.unreadable), not deleted."},
      {"cause", cause}};
  {
    // The notice is stored under the lock before the event goes out, so a page that opens in
    // between still finds it through identityProblem().
    std::lock_guard lock(identityMu_);
    identityProblem_ = problem;
  }
  emit("identity:unreadable", problem);
}

nlohmann::json App::identityProblem() const {
  std::lock_guard lock(identityMu_);
  return identityProblem_;
}

Result<std::string> App::registerAsNewDevice() {
  {
    // reregistering_ is set and cleared under identityMu_, while the slow registration itself runs
    // unlocked, so a second call fails at once instead of waiting.
    std::lock_guard lock(identityMu_);
    // Only start-up's stop on an unreadable token leads here: a readable identity is never replaced.
    if (identityProblem_.is_null()) {
      return Error{"register as new device: this device's identity is readable, there is nothing to replace"};
    }
    if (reregistering_) return Error{"register as new device: already registering"};
    reregistering_ = true;
  }
  identity::Manager manager(config_->dataDir() / "identity.json", config_->protector());
  std::filesystem::path aside;
  auto id = manager.registerAsNew(scope(), config_->serverURL(), build::kPlatform, build::kVersion, &aside);
  {
    std::lock_guard lock(identityMu_);
    reregistering_ = false;
    // The notice is cleared only on success; after a failure it stays, and the user can try again.
    if (id) identityProblem_ = nullptr;
  }
  if (!id) {
    log::error("register as new device", {{"err", id.errorText()}});
    return wrap("register as new device", id.error());
  }
  log::info("registered as new device", {{"device_id", id->deviceId}, {"old_identity", aside.string()}});
  // Nothing after the identity step ran at start-up, so the rest of it runs now, as it would have.
  startWithIdentity(*id, config_->getUserSettings());
  return id->deviceId;
}

namespace {

// The signalling client as the session controller sends through it.
class ClientChannel final : public controller::SignalChannel {
 public:
  explicit ClientChannel(std::shared_ptr<signaling::Client> client) : client_(std::move(client)) {}
  Status send(proto::SignalKind kind, const nlohmann::ordered_json& payload) override {
    return client_->send(kind, payload);
  }

 private:
  std::shared_ptr<signaling::Client> client_;
};

}  // namespace

void App::startSignaling(const identity::Identity& id) {
  // The load error is ignored: the server list from the connection configuration is used if it has
  // entries, otherwise the single configured server URL.
  auto [conn, err] = config_->loadConnectionConfig();
  std::vector<std::string> urls = conn.serverUrls;
  if (urls.empty()) urls = {config_->serverURL()};
  auto client = std::make_shared<signaling::Client>(std::make_shared<signaling::URLSelector>(urls),
                                                    id.deviceId, id.deviceToken);

  controller::ControllerDeps deps;
  deps.deviceId = id.deviceId;
  deps.signals = std::make_shared<ClientChannel>(client);
  // Session services are built on each call from a copy of the platform services.
  deps.sessionServices = [platform = platform_] { return sessionServices(platform); };
  deps.peerOptions.publicStunUrls = launch_.stunUrls;
  deps.peerOptions.addLoopbackCandidates = launch_.iceLoopback;
  deps.fileOptions.corruptFirstReceivedChunk = launch_.corruptReceivedFiles;
  // ICE servers are fetched on demand with the launch STUN list, the server URL and the device
  // token, all captured by value, so the fetch does not touch App.
  deps.fetchIceServers = [stun = launch_.stunUrls, server = config_->serverURL(), token = id.deviceToken](
                             std::stop_token st) { return sessionIceServers(stun, server, token, st); };
  deps.makeVideoStream = agentVideoFactory(launch_);
  // The unattended password hash is read from the configuration on each use, so a changed password
  // applies to the next request.
  deps.unattendedPasswordHash = [config = config_] { return config->getUnattendedPasswordHash(); };
  deps.database = history_.database();
  deps.chat = history_.chat();
  deps.emit = [this](const std::string& name, const nlohmann::json& payload) { emit(name, payload); };
  // Without user folders, homeDir and downloadsDir stay unset.
  if (auto folders = platform_.userFolders) {
    deps.homeDir = [folders] { return folders->home(); };
    deps.downloadsDir = [folders] { return folders->downloadsDir(); };
  }
  auto controller = std::make_shared<controller::SessionController>(std::move(deps));

  client->onStatus([this](bool connected) {
    servers_.setConnected(connected);
    // Started elevated: once operators can reach this instance, the one that started it goes.
    if (connected && !launch_.takeoverPid.empty() && !tookOver_.exchange(true)) {
      platform::takeOverFrom(launch_.takeoverPid.c_str());
    }
  });
  // These six kinds go to the controller and errors go to the page as ws:error; no handler is
  // registered here for any other kind.
  for (auto kind : {proto::SignalKind::kConnectRequest, proto::SignalKind::kConnectResponse,
                    proto::SignalKind::kWebRTCOffer, proto::SignalKind::kWebRTCAnswer,
                    proto::SignalKind::kWebRTCIce, proto::SignalKind::kDisconnect}) {
    client->onMessage(kind, [controller, kind](const proto::Envelope& e) { controller->onSignal(kind, e); });
  }
  client->onMessage(proto::SignalKind::kError, [this](const proto::Envelope& e) {
    auto p = proto::decodeError(e.payload);
    // An error payload that does not decode is dropped.
    if (!p) return;
    emit("ws:error", {{"code", p->code}, {"message", p->message}});
  });

  // The client is attached and the controller published before the client's run loop is spawned,
  // so the first status change or message finds them.
  servers_.attach(client);
  controller_.set(controller);
  tasks_.spawn([client](std::stop_token st) { client->run(st); });
}

void App::shutdown() {
  // The scope is cancelled first, so tasks see their stop token before the session closes.
  tasks_.cancel();
  if (auto controller = controller_.get()) controller->closeSession();
}

// Returns true to keep running in the tray with the window hidden, and false to let the program
// close. The session is closed either way, and a force quit or a missing configuration always lets
// it close.
bool App::onBeforeClose() {
  if (auto controller = controller_.get()) controller->closeSession();
  if (forceQuit_) return false;
  if (!config_ || !config_->getUserSettings().minimizeToTray) return false;
  if (window_) window_->hide();
  return true;
}

void App::forceQuit() {
  // The flag is set before the window quits, so the close that follows is not turned into a hide
  // by onBeforeClose.
  forceQuit_ = true;
  if (window_) {
    window_->quit();
  } else {
    // A headless run ends on SIGTERM, which its main thread waits for.
    ::kill(::getpid(), SIGTERM);
  }
}

std::optional<book::PresenceServer> App::presenceServer() const {
  auto id = identity_.get();
  // Null until both the configuration and the identity exist.
  if (!config_ || !id) return std::nullopt;
  return book::PresenceServer{config_->serverURL(), id->deviceToken};
}

std::optional<assistant::ServerAccess> App::assistantServer() const {
  auto server = presenceServer();
  if (!server) return std::nullopt;
  return assistant::ServerAccess{server->baseUrl, server->deviceToken};
}

bool App::startMinimized() {
  return config_ && config_->getUserSettings().startMinimized;
}

std::string App::deviceId() {
  auto id = identity_.get();
  // An empty string until an identity is loaded.
  return id ? id->deviceId : std::string();
}

}  // namespace velmor
