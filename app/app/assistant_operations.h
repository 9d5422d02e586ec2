// The bridge operations of the assistant: its sessions, messages (answers streamed back as
// "ai:chunk", "ai:final", "ai:error"), the balance and the top-up page, and the commands the user
// approved, run on this machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/bridge/catalogue.h"
#include "app/internal/assistant/service.h"
#include "app/platform/system_report.h"

namespace velmor {

struct AssistantOperationsContext {
  // The server and this device's token; none before the identity is loaded.
  std::function<std::optional<assistant::ServerAccess>()> server;
  std::function<std::string()> deviceId;
  // Describes this machine when the page sends no description of its own.
  std::shared_ptr<platform::SystemReport> systemReport;
  assistant::EmitEvent emit;
  // Opens a web page in the user's browser.
  std::function<void(const std::string& url)> openUrl;
  std::function<bool(std::function<void(std::stop_token)>)> spawn;
  std::function<std::stop_token()> scope;
};

void registerAssistantOperations(bridge::Catalogue& catalogue, AssistantOperationsContext context);

// Hands the address to the desktop's browser (xdg-open); logs when there is none.
void openInBrowser(const std::string& url, std::stop_token st);

}  // namespace velmor
