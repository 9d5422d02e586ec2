// Bound operations of the window itself, added to the same catalogue the UI calls:
//   WindowSetFullscreen(on)  ClipboardSetText(text)  OpenURL(url; http or https only)
#pragma once

#include <memory>

#include "app/bridge/catalogue.h"

namespace velmor::shell {

class WindowController;

void registerWindowOperations(bridge::Catalogue& catalogue, const std::shared_ptr<WindowController>& window);

}  // namespace velmor::shell
