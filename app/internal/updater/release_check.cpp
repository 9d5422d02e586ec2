/*
 * Asks the server for the latest release for an os and arch and keeps it only when its version
 * orders above the running one. checkForRelease performs the GET, turns 204 into nothing and other
 * non-200 statuses into errors, decodes the body with decodeRelease and compares both versions
 * with versionOrder.
 */
#include "app/internal/updater/release_check.h"

#include "app/internal/rest/http_client.h"
#include "common/json_parse.h"

namespace velmor::updater {

nlohmann::ordered_json toJson(const ReleaseInfo& info) {
  return {
      {"version", info.version}, {"url", info.url}, {"sha256", info.sha256}, {"signature", info.signature}};
}

// Each part needs digits at pos, and every part after the first needs a preceding '.'; otherwise
// reading stops and later parts stay 0. Example "10.4.7": 10 × 1000000 + 4 × 1000 + 7 = 10004007.
int64_t versionOrder(std::string_view version) {
  int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= version.size() || version[pos] != '.') break;
      ++pos;
    }
    const std::size_t start = pos;
    int64_t value = 0;
    // Three digits per part is all the order has room for; more would overflow into the next.
    while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9' && pos - start < 9) {
      value = value * 10 + (version[pos] - '0');
      ++pos;
    }
    if (pos == start) break;
    parts[i] = value;
  }
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

Result<ReleaseInfo> decodeRelease(const std::string& body) {
  const auto j = json::parseLimited(body);
  if (j.is_discarded() || !j.is_object()) return Error{"updater: decode response: not a JSON object"};
  ReleaseInfo info;
  // Each pair points at the member it fills, so one loop handles all four fields; a present field
  // that is not a string, such as a number, fails the whole decode.
  for (auto [key, field] : {std::pair{"version", &info.version}, std::pair{"url", &info.url},
                            std::pair{"sha256", &info.sha256}, std::pair{"signature", &info.signature}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return Error{std::string("updater: decode response: ") + key + " is not a string"};
    *field = it->get<std::string>();
  }
  return info;
}

Result<std::optional<ReleaseInfo>> checkForRelease(const ReleaseQuery& q, std::stop_token st) {
  rest::Request req;
  // os and arch are appended as they are, without URL encoding.
  req.url = q.serverURL + "/api/release/latest?os=" + q.os + "&arch=" + q.arch;
  req.timeout = kCheckTimeout;
  auto resp = rest::perform(req, st);
  if (!resp) return wrap("updater: check", resp.error());
  if (resp->status == 204) return std::optional<ReleaseInfo>();
  if (resp->status != 200) return Error{"updater: unexpected status " + std::to_string(resp->status)};
  auto info = decodeRelease(resp->body);
  if (!info) return info.error();
  // Equal orders count as not newer, so "1.2" on a server and "1.2.0" running give nothing.
  if (versionOrder(info->version) <= versionOrder(q.currentVersion)) return std::optional<ReleaseInfo>();
  return std::optional<ReleaseInfo>(std::move(*info));
}

}  // namespace velmor::updater
