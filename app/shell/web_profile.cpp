#include "app/shell/web_profile.h"

#include <QWebEngineProfile>

#include "app/internal/config/config.h"
#include "app/shell/ui_scheme.h"
#include "common/files.h"

namespace velmor::shell {

QWebEngineProfile* makeWebProfile(QObject* parent) {
  QWebEngineProfile* profile = nullptr;
  auto cfg = config::Config::load();
  const auto storage = cfg ? (*cfg)->dataDir() / "webview" : std::filesystem::path();
  if (cfg && files::mkdirPrivate(storage)) {
    profile = new QWebEngineProfile(QStringLiteral("velmor"), parent);
    profile->setPersistentStoragePath(QString::fromStdString(storage.string()));
    profile->setCachePath(QString::fromStdString((storage / "cache").string()));
  } else {
    profile = new QWebEngineProfile(parent);
  }
  // Everything the page loads is compiled in; a disk cache would only duplicate it.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->installUrlSchemeHandler(kUiScheme, new UiSchemeHandler(profile));
  return profile;
}

}  // namespace velmor::shell
