// The services of one session, from this machine's platform services and the WebRTC stack.
#pragma once

#include "app/internal/session/services.h"
#include "app/platform/services.h"

namespace velmor {

session::Services sessionServices(const platform::PlatformServices& platform);

}  // namespace velmor
