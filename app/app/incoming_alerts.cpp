#include "app/app/incoming_alerts.h"

#include "common/log.h"
#include "common/task_group.h"

namespace velmor {
namespace {

// Requests arrive at most a few a minute; more pending notifications than this are dropped
// rather than queued behind a service that does not answer.
constexpr size_t kMaxPendingNotifications = 4;

std::string dashedId(const std::string& id) {
  std::string digits;
  for (char c : id)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() != 9) return id;
  return digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6, 3);
}

// Shows notifications off the emitter's thread (the session controller's), one thread each.
class IncomingAlerts {
 public:
  IncomingAlerts(std::shared_ptr<config::Config> config, std::shared_ptr<platform::DesktopNotifier> notifier)
      : config_(std::move(config)), notifier_(std::move(notifier)) {}

  void onRequest(const nlohmann::json& payload) {
    if (!config_ || !notifier_) return;
    auto note = incomingRequestNotification(config_->getUserSettings(), payload);
    if (!note) return;
    const bool spawned = tasks_.spawn(
        [notifier = notifier_, note = std::move(*note)](std::stop_token) {
          // A desktop without a notification service is common (servers, kiosks): worth a note, no more.
          if (auto st = notifier->notify(note); !st)
            log::info("notification not shown", {{"err", st.errorText()}});
        },
        kMaxPendingNotifications);
    if (!spawned) log::warn("notification dropped", {{"reason", "too many pending"}});
  }

 private:
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<platform::DesktopNotifier> notifier_;
  TaskGroup tasks_;
};

}  // namespace

std::optional<platform::DesktopNotification> incomingRequestNotification(const config::UserSettings& settings,
                                                                         const nlohmann::json& payload) {
  if (!settings.notifyIncoming || !payload.is_object()) return std::nullopt;
  auto from = payload.find("fromDeviceID");
  if (from == payload.end() || !from->is_string() || from->get_ref<const std::string&>().empty())
    return std::nullopt;
  auto modeIt = payload.find("mode");
  const std::string mode = modeIt != payload.end() && modeIt->is_string() ? modeIt->get<std::string>() : "";
  std::string body = dashedId(from->get<std::string>()) + " wants to connect to this device";
  body += mode == "password" ? " with the unattended password." : ". Open the window to accept or reject.";
  // The page plays the request's sound itself, at the user's volume; a second one from the
  // notification service would only double it.
  return platform::DesktopNotification{.summary = "Incoming connection", .body = body, .silent = true};
}

void subscribeIncomingAlerts(bridge::EventBus& events, IncomingAlertDeps deps) {
  using nlohmann::json;
  auto alerts = std::make_shared<IncomingAlerts>(deps.config, deps.notifier);
  events.subscribe([alerts](const std::string& name, const json& payload) {
    if (name == "incoming:request") alerts->onRequest(payload);
  });
}

}  // namespace velmor
