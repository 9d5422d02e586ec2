// The web engine profile of the window: local storage kept in the data directory (the UI stores
// its locale and theme there), and the UI scheme installed.
#pragma once

#include <filesystem>

class QObject;
class QWebEngineProfile;

namespace velmor::shell {

// Off the record when the data directory cannot be found: the UI still works, without memory.
QWebEngineProfile* makeWebProfile(const std::filesystem::path& dataDir, QObject* parent);

}  // namespace velmor::shell
