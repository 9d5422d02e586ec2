// The desktop notification for an incoming request, following the user's notification setting at
// the moment the request arrives (the page plays the request's sound itself).
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/bridge/event_bus.h"
#include "app/internal/config/config.h"
#include "app/internal/config/user_settings.h"
#include "app/platform/desktop_notifier.h"

namespace velmor {

struct IncomingAlertDeps {
  std::shared_ptr<config::Config> config;               // null when it could not be loaded
  std::shared_ptr<platform::DesktopNotifier> notifier;  // null: no notifications
};

// The notification for an "incoming:request" payload, or nothing when the user turned incoming
// notifications off or the payload names no device.
std::optional<platform::DesktopNotification> incomingRequestNotification(const config::UserSettings& settings,
                                                                         const nlohmann::json& payload);

// Shows the notification for every "incoming:request" on `events`, off the emitting thread; the
// subscription keeps what it needs alive for as long as the bus.
void subscribeIncomingAlerts(bridge::EventBus& events, IncomingAlertDeps deps);

}  // namespace velmor
