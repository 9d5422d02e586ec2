#include "app/shell/ui_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/resources/ui_assets.h"

namespace velmor::shell {

QUrl uiStartUrl() {
  return QUrl(QStringLiteral("velmor://app/index.html"));
}

void registerUiScheme() {
  QWebEngineUrlScheme scheme(kUiScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure: a secure context for WebRTC and the clipboard; LocalAccessAllowed: the page may load
  // qrc:///qtwebchannel/qwebchannel.js; CorsEnabled: module scripts load with crossorigin.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void UiSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = job->requestUrl().path(QUrl::FullyDecoded).toUtf8();
  const auto asset = ui::findUiAsset(std::string_view(path.constData(), static_cast<size_t>(path.size())));
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The bytes are static, so the buffer only points at them.
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromRawData(asset->bytes.data(), static_cast<qsizetype>(asset->bytes.size())));
  job->reply(QByteArray::fromStdString(asset->contentType), body);
}

}  // namespace velmor::shell
