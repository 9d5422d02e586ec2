// Input injection on X11 through the XTEST extension. The virtual screen is the root window (origin
// 0,0, its current size); pointer placement follows app/platform/input/pointer_mapping.h. Every
// injection is synchronised with the server, so events are neither delayed nor lost silently:
// failures come back as "xtest: <cause>".
#pragma once

#include <memory>
#include <string_view>

#include "app/platform/injector.h"
#include "common/result.h"

namespace velmor::platform {

// `displayName` empty means $DISPLAY. The target bounds start as the whole root window.
Result<std::unique_ptr<Injector>> makeX11Injector(std::string_view displayName = {});

}  // namespace velmor::platform
