/*
 * Creates the window's web profile: a named, disk-backed profile under dataDir/webview when that
 * directory can be made, otherwise an off-the-record one; both get a memory-only HTTP cache and
 * the UI scheme handler.
 */
#include "app/shell/web_profile.h"

#include <QWebEngineProfile>

#include "app/shell/ui_scheme.h"
#include "common/files.h"

namespace velmor::shell {

QWebEngineProfile* makeWebProfile(const std::filesystem::path& dataDir, QObject* parent) {
  QWebEngineProfile* profile = nullptr;
  const auto storage = dataDir.empty() ? std::filesystem::path() : dataDir / "webview";
  if (!storage.empty() && files::mkdirPrivate(storage)) {
    profile = new QWebEngineProfile(QStringLiteral("velmor"), parent);
    profile->setPersistentStoragePath(QString::fromStdString(storage.string()));
    profile->setCachePath(QString::fromStdString((storage / "cache").string()));
  } else {
    profile = new QWebEngineProfile(parent);
  }
  // Everything the page loads is compiled in; a disk cache would only duplicate it.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  // The handler is parented to the profile, so it is deleted with it.
  profile->installUrlSchemeHandler(kUiScheme, new UiSchemeHandler(profile));
  return profile;
}

}  // namespace velmor::shell
