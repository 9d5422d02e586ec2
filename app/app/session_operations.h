// The bridge operations of sessions: asking, answering, ending, the running session's controls,
// chat, and the video path between the two pages.
#pragma once

#include <functional>
#include <stop_token>

#include "app/app/late.h"
#include "app/bridge/catalogue.h"
#include "app/internal/controller/session_controller.h"

namespace velmor {

struct SessionOperationsContext {
  Late<controller::SessionController>& controller;
  // "canvas" or "backend" before the controller exists, as configured.
  bool backendVideo = true;
  std::function<std::stop_token()> scope;
};

void registerSessionOperations(bridge::Catalogue& catalogue, SessionOperationsContext context);

}  // namespace velmor
