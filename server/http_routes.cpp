/*
 * Routes REST requests by exact path and method to the health, device-registration,
 * TURN-credential, presence and release handlers. Any other path is offered to the account routes
 * and then to the assistant routes, when they exist; otherwise the answer is 404. Handlers
 * rate-limit per source address or per authenticated device, resolve bearer tokens through
 * DeviceAuth, and answer with JSON. Their errors carry an "error" field, except the account and
 * assistant 413s, which use those endpoints' own formats.
 */
#include "server/http_routes.h"

#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/log.h"
#include "proto/device_id.h"
#include "server/account/account_routes.h"
#include "server/account/answers.h"
#include "server/ai/ai_routes.h"
#include "server/turn_credentials.h"

namespace velmor::server {
namespace {

using ojson = nlohmann::ordered_json;

// Fields a device sends at registration are only kept for operators; cap them so the table stays small.
constexpr size_t kMaxFieldLength = 64;

// The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw.
// ensure_ascii is off, so other non-ASCII text goes out as UTF-8.
HttpResponse json(int status, const ojson& body) {
  return HttpResponse{
      status, body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json", {}};
}

HttpResponse errorBody(int status, std::string_view message) {
  return json(status, ojson{{"error", std::string(message)}});
}

// The error text goes only to the log; the client sees a generic message.
HttpResponse internalError(const Error& e) {
  log::error("request failed", {{"err", e.text}});
  return errorBody(500, "internal error");
}

// A 405 names the methods the path accepts in the Allow header.
HttpResponse methodNotAllowed(const char* allow) {
  HttpResponse r = errorBody(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

// 429 with the whole seconds to wait, as header and in the text.
HttpResponse tooManyRequests(std::string_view what, const Verdict& v) {
  const std::string seconds = std::to_string(retrySeconds(v.retryAfter));
  HttpResponse r = errorBody(429, std::string(what) + ", try again in " + seconds + " s");
  r.headers.emplace_back("Retry-After", seconds);
  return r;
}

// Responses that carry secrets must not end up in caches along the way.
HttpResponse noStore(HttpResponse r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// -1 marks a non-hex character so percentDecode can leave the sequence undecoded.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-style decoding: '+' becomes a space, and a '%' not followed by two hex digits is kept as it
// is. For example, "a%2Fb+c" gives "a/b c" and "%zz" stays "%zz".
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ASCII case-insensitive, so "bearer " and "BEARER " both match "Bearer ".
bool iequalsPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Wall-clock Unix seconds for the TURN credential's expiry, separate from the `now` that drives
// the rate limits.
int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A zero from ai::bodyLimit falls back to the 64 KiB default.
size_t bodyLimit(std::string_view target) {
  constexpr size_t kDefault = size_t{64} * 1024;
  const size_t assistant = ai::bodyLimit(target);
  return assistant > 0 ? assistant : kDefault;
}

HttpResponse bodyTooLarge(std::string_view target) {
  // The account endpoints' errors have the form their client reads the message from.
  if (target.starts_with("/api/account/") || target.starts_with("/api/book/")) {
    return account::errorAnswer(413, "the request is too large");
  }
  if (target.starts_with("/api/ai/")) return ai::errorAnswer(413, "too_large", "the request is too large");
  // Paths outside the account, book and assistant prefixes get the generic JSON error.
  return errorBody(413, "request body too large");
}

// Pairs split on '&', and names are compared after decoding; the first match wins. A name without
// '=' yields an empty value, indistinguishable from an absent one. For example,
// "os=linux&arch=x86%5F64" gives arch "x86_64".
std::string queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

// Only the path before '?' is matched, and method names are compared exactly as received. The
// fixed routes are checked first, then the accounts, then the assistant; the first non-empty
// answer is returned.
HttpResponse HttpRoutes::handle(const HttpRequest& req, Clock::time_point now) {
  std::string_view target = req.target;
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  const std::string& m = req.method;

  if (path == "/healthz") {
    if (m != "GET" && m != "HEAD") return methodNotAllowed("GET, HEAD");
    return json(200, ojson{{"status", "ok"}});
  }
  if (path == "/api/device/register") {
    if (m != "POST") return methodNotAllowed("POST");
    return registerDevice(req, now);
  }
  if (path == "/api/turn/credentials") {
    if (m != "GET") return methodNotAllowed("GET");
    return turnCredentials(req, now);
  }
  if (path == "/api/device/online-status") {
    if (m != "POST") return methodNotAllowed("POST");
    return onlineStatus(req, now);
  }
  if (path == "/api/release/latest") {
    if (m != "GET" && m != "HEAD") return methodNotAllowed("GET, HEAD");
    return latestRelease(query);
  }
  if (accounts_ != nullptr) {
    if (auto r = accounts_->handle(req, path, now)) return std::move(*r);
  }
  if (assistant_ != nullptr) {
    if (auto r = assistant_->handle(req, path, query, now)) return std::move(*r);
  }
  return errorBody(404, "not found");
}

HttpResponse HttpRoutes::registerDevice(const HttpRequest& req, Clock::time_point now) {
  // Every attempt counts, well-formed or not: each one costs a store write or a parse.
  if (auto v = registrations_.allow(req.clientAddress, now); !v.allowed) {
    log::debug("registration rate limited", {{"addr", req.clientAddress}});
    return tooManyRequests("too many registrations from this address", v);
  }
  // A parse failure shows up as a discarded value, which is rejected along with non-object bodies.
  nlohmann::json body = json::parseLimited(req.body);
  if (body.is_discarded() || !body.is_object()) return errorBody(400, "body must be a JSON object");
  // A missing or null field stays an empty string. A non-string or a value over 64 bytes rejects
  // the whole request before anything is stored.
  std::string fields[2];
  const char* keys[2] = {"app_version", "platform"};
  for (int i = 0; i < 2; ++i) {
    auto it = body.find(keys[i]);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_string()) return errorBody(400, std::string(keys[i]) + " must be a string");
    fields[i] = it->get<std::string>();
    if (fields[i].size() > kMaxFieldLength) return errorBody(400, std::string(keys[i]) + " is too long");
  }
  auto issued = auth_.registerDevice(fields[0], fields[1]);
  if (!issued) return internalError(issued.error());
  log::info("device registered",
            {{"device_id", issued->deviceId}, {"platform", fields[1]}, {"app_version", fields[0]}});
  // The token appears only in this 201 answer, since the store keeps just its hash; no-store keeps
  // it out of caches.
  return noStore(json(201, ojson{{"device_id", issued->deviceId}, {"device_token", issued->deviceToken}}));
}

std::variant<std::string, HttpResponse> HttpRoutes::authenticate(const HttpRequest& req) const {
  constexpr std::string_view kBearer = "Bearer ";
  // The same 401 serves a missing or wrong scheme and an unknown token. "Bearer " followed by
  // nothing reaches deviceForToken as an empty token and also ends here.
  HttpResponse unauthorized = errorBody(401, "device authorization required");
  unauthorized.headers.emplace_back("WWW-Authenticate", "Bearer");
  if (!iequalsPrefix(req.authorization, kBearer)) return unauthorized;
  auto device = auth_.deviceForToken(std::string_view(req.authorization).substr(kBearer.size()));
  if (!device) return internalError(device.error());
  if (!device->has_value()) return unauthorized;
  return **device;
}

HttpResponse HttpRoutes::turnCredentials(const HttpRequest& req, Clock::time_point now) {
  auto who = authenticate(req);
  if (auto* r = std::get_if<HttpResponse>(&who)) return *r;
  const std::string& device = std::get<std::string>(who);
  // Authentication comes first so the limit is keyed by device. The limit is counted even when
  // TURN is not configured.
  if (auto v = turn_.allow(device, now); !v.allowed)
    return tooManyRequests("too many TURN credential requests", v);
  // 503 unless both the TURN secret and at least one URL are set.
  if (!cfg_.turnConfigured()) return errorBody(503, "turn not configured");
  const TurnCredentials c =
      makeTurnCredentials(cfg_.turnSecret, cfg_.turnUrls, device, nowUnix(), cfg_.turnTtl);
  return noStore(json(200, ojson{{"urls", c.urls}, {"username", c.username}, {"credential", c.credential}}));
}

HttpResponse HttpRoutes::onlineStatus(const HttpRequest& req, Clock::time_point now) {
  auto who = authenticate(req);
  if (auto* r = std::get_if<HttpResponse>(&who)) return *r;
  // The presence limit is charged before the body is parsed, so malformed requests count too.
  if (auto v = presence_.allow(std::get<std::string>(who), now); !v.allowed) {
    return tooManyRequests("too many presence requests", v);
  }
  nlohmann::json body = json::parseLimited(req.body);
  if (body.is_discarded() || !body.is_object()) return errorBody(400, "body must be a JSON object");
  auto ids = body.find("device_ids");
  if (ids == body.end() || !ids->is_array()) return errorBody(400, "device_ids must be an array of strings");
  // The count is checked before any element is looked at or any lookup is made.
  if (ids->size() > kMaxPresenceIds) {
    return errorBody(400, "at most " + std::to_string(kMaxPresenceIds) + " device_ids per request");
  }
  ojson online = ojson::object();
  // One non-string element fails the whole request, even after earlier IDs were looked up.
  // Repeated IDs simply overwrite the same key.
  for (const auto& id : *ids) {
    if (!id.is_string()) return errorBody(400, "device_ids must be an array of strings");
    const std::string& asked = id.get_ref<const std::string&>();
    // Answer under the key as asked, so the UI finds "123-456-789" where it put it.
    online[asked] = relay_.online(proto::normalizeDeviceId(asked));
  }
  return json(200, ojson{{"online", std::move(online)}});
}

// Needs no authentication and has no rate limit. Both query parameters must be non-empty.
HttpResponse HttpRoutes::latestRelease(std::string_view query) const {
  const std::string os = queryParam(query, "os");
  const std::string arch = queryParam(query, "arch");
  if (os.empty() || arch.empty()) return errorBody(400, "os and arch are required");
  auto r = releases_.latest(os, arch);
  // Nothing published for this os and arch: 204 with an empty body and no content type, which
  // toBeast then leaves unset.
  if (!r) return HttpResponse{204, "", "", {}};
  return json(
      200,
      ojson{{"version", r->version}, {"url", r->url}, {"sha256", r->sha256}, {"signature", r->signature}});
}

}  // namespace velmor::server
