/*
 * Adds three window operations to the catalogue, each holding the shared controller.
 */
#include "app/shell/window_operations.h"

#include "app/shell/window_controller.h"

namespace velmor::shell {

void registerWindowOperations(bridge::Catalogue& catalogue, const std::shared_ptr<WindowController>& window) {
  using bridge::Args;
  using nlohmann::json;
  catalogue.add("WindowSetFullscreen", [window](const Args& args) -> Result<json> {
    window->setFullscreen(args.boolean(0));
    // These two only post to the GUI thread, so they answer null at once; OpenURL waits for the
    // Status.
    return json(nullptr);
  });
  catalogue.add("ClipboardSetText", [window](const Args& args) -> Result<json> {
    window->setClipboardText(args.text(0));
    return json(nullptr);
  });
  catalogue.add("OpenURL", [window](const Args& args) -> Result<json> {
    return bridge::toResult(window->openUrl(args.text(0)));
  });
}

}  // namespace velmor::shell
