/*
 * Converts a ConnectionConfig to and from JSON. toJson writes the keys in a fixed order and leaves
 * out empty optional ones. fromJson reads into a scratch record, matching keys without regard to
 * letter case.
 */
#include "app/internal/config/connection_config.h"

#include "common/json_fields.h"

namespace velmor::config {

nlohmann::ordered_json toJson(const ConnectionConfig& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["mode"] = c.mode;
  if (!c.proxyUrl.empty()) j["proxy_url"] = c.proxyUrl;
  if (!c.proxyFingerprint.empty()) j["proxy_fingerprint"] = c.proxyFingerprint;
  j["main_url"] = c.mainUrl;
  if (!c.serverUrls.empty()) j["server_urls"] = c.serverUrls;
  return j;
}

bool fromJson(const nlohmann::json& j, ConnectionConfig& out, std::string* err) {
  ConnectionConfig c;
  json::FieldReader r(j, json::KeyMatch::kFoldCase);
  r.text("mode", c.mode);
  r.text("proxy_url", c.proxyUrl);
  r.text("proxy_fingerprint", c.proxyFingerprint);
  r.text("main_url", c.mainUrl);
  r.textList("server_urls", c.serverUrls);
  if (!r.ok()) {
    if (err) *err = r.error();
    return false;
  }
  // Only a read with no error replaces `out`. On failure `out` keeps its old value, and `err`,
  // when given, receives the reader's message.
  out = std::move(c);
  return true;
}

}  // namespace velmor::config
