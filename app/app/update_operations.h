// Updates as the application runs them: the check the UI asks for, the loop that checks at start
// and every 12 hours, and applying a release the user accepted (verified download, installation,
// then quitting so the new program can start).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/internal/updater/installer.h"
#include "app/internal/updater/updater.h"
#include "common/result.h"

namespace velmor {

class UpdateService {
 public:
  struct Deps {
    std::shared_ptr<updater::Installer> installer;
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Ends the application even when closing the window would only hide it.
    std::function<void()> forceQuit;
    std::function<std::stop_token()> scope;
    // Runs work on a thread of the application scope; false once the application is stopping.
    std::function<bool(std::function<void(std::stop_token)>)> spawn;
    std::chrono::milliseconds quitDelay{300};
  };
  explicit UpdateService(Deps deps) : deps_(std::move(deps)) {}

  // Start-up hands the updater over once it could be created; until then there is no update to
  // find and none to apply.
  void attach(std::shared_ptr<updater::Updater> updater) { updater_.set(std::move(updater)); }

  // A newer release, announced with "update:available" each time it is found this way.
  Result<std::optional<updater::ReleaseInfo>> checkForUpdate();
  // Fetches and verifies the package at `url`, installs it and, once installed, arranges the
  // restart and quits shortly after. Without an updater: "updater not initialised".
  Status applyUpdate(const std::string& url, const std::string& sha256, const std::string& signature);

  // The update loop: a check at once, then one every `period` until `st` ends. Failures are logged
  // ("update check failed"); each new version is announced once, however often it is found again.
  void runLoop(std::stop_token st, std::chrono::milliseconds period = updater::kCheckPeriod);

 private:
  Result<std::optional<updater::ReleaseInfo>> check(std::stop_token st, bool announceAgain);

  const Deps deps_;
  Late<updater::Updater> updater_;
  std::mutex mu_;
  std::string announced_;  // under mu_: the last version announced
};

void registerUpdateOperations(bridge::Catalogue& catalogue, UpdateService& updates);

}  // namespace velmor
