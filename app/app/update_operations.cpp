/*
 * Runs update checks and installs. check() asks the attached updater, remembers the last version
 * announced under mu_ and emits "update:available". checkForUpdate always announces what it finds,
 * while runLoop announces only a version not yet announced. applyUpdate downloads, installs and
 * arranges the restart, then quits after quitDelay from a spawned task, or at once if no task can
 * be spawned. Until attach() sets the updater, checks find nothing and applying fails.
 */
#include "app/app/update_operations.h"

#include "common/cancel.h"
#include "common/log.h"

namespace velmor {

using bridge::Args;
using nlohmann::json;

namespace {
constexpr const char* kNoUpdater = "updater not initialised";
}

Result<std::optional<updater::ReleaseInfo>> UpdateService::check(std::stop_token st, bool announceAgain) {
  auto updater = updater_.get();
  // No updater yet reads as "no update found", not as an error.
  if (!updater) return std::optional<updater::ReleaseInfo>();
  auto found = updater->check(st);
  if (!found || !found->has_value()) return found;
  const updater::ReleaseInfo& info = **found;
  bool announce = announceAgain;
  {
    std::lock_guard lock(mu_);
    // Example: the loop finds release A and announces it; a later loop check finds A again and
    // stays silent; a UI check finds A and announces it again, because announceAgain is true.
    if (announced_ != info.version) announce = true;
    announced_ = info.version;
  }
  if (announce) deps_.emit("update:available", json(updater::toJson(info)));
  return found;
}

Result<std::optional<updater::ReleaseInfo>> UpdateService::checkForUpdate() {
  // With no scope function the check runs under a default stop_token and cannot be cancelled.
  return check(deps_.scope ? deps_.scope() : std::stop_token(), true);
}

void UpdateService::runLoop(std::stop_token st, std::chrono::milliseconds period) {
  do {
    // A failure that comes with a stop request is taken as shutdown and is not logged.
    if (auto found = check(st, false); !found && !st.stop_requested()) {
      log::warn("update check failed", {{"err", found.errorText()}});
    }
  } while (sleepFor(st, period));
}

Status UpdateService::applyUpdate(const std::string& url, const std::string& sha256,
                                  const std::string& signature) {
  auto updater = updater_.get();
  if (!updater) return Error{kNoUpdater};
  // The UI passes what it was offered; the version is not among it, so the file name has none.
  const updater::ReleaseInfo info{.version = "", .url = url, .sha256 = sha256, .signature = signature};
  auto package = updater->download(deps_.scope ? deps_.scope() : std::stop_token(), info);
  if (!package) return package.error();
  if (!deps_.installer) return Error{"updater: install: no installer on this system"};
  if (auto st = deps_.installer->install(*package); !st) {
    log::warn("update install failed", {{"err", st.errorText()}});
    return st;
  }
  log::info("update installed", {{"package", package->string()}});
  if (auto st = deps_.installer->restartAfterExit(); !st) return st;
  // A moment for the call's answer to reach the page before the window goes.
  const bool spawned =
      deps_.spawn && deps_.spawn([quit = deps_.forceQuit, delay = deps_.quitDelay](std::stop_token st) {
        if (sleepFor(st, delay) && quit) quit();
      });
  // When spawn is absent or refuses, for example while the application is stopping, the quit
  // happens at once rather than not at all.
  if (!spawned && deps_.forceQuit) deps_.forceQuit();
  return {};
}

void registerUpdateOperations(bridge::Catalogue& c, UpdateService& updates) {
  c.add("CheckForUpdate", [&updates](const Args&) -> Result<json> {
    auto found = updates.checkForUpdate();
    if (!found) return found.error();
    // null tells the UI there is no newer release.
    if (!found->has_value()) return json(nullptr);
    return json(updater::toJson(**found));
  });
  c.add("ApplyUpdate", [&updates](const Args& a) -> Result<json> {
    return bridge::toResult(updates.applyUpdate(a.text(0), a.text(1), a.text(2)));
  });
}

}  // namespace velmor
