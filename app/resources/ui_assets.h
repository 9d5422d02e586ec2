// The web UI compiled into the program, for every transport that serves it: the window's URL scheme
// and the loopback bridge's HTTP server. No Qt here, so headless builds serve the same files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/ws_bridge.h"

namespace velmor::ui {

// The file at that URL path ("/" is "/index.html"), or nothing. The bytes live as long as the program.
std::optional<bridge::Asset> findUiAsset(std::string_view path);

// Every embedded path, in table order.
std::vector<std::string_view> uiAssetPaths();

// True when the UI was not built and a page saying so stands in for it.
bool uiIsPlaceholder();

// The Content-Type served for a path, chosen by its extension ("text/javascript" for ".js").
std::string contentTypeFor(std::string_view path);

}  // namespace velmor::ui
