/*
 * Builds the JSON answers of the account and book endpoints: jsonAnswer serialises a body and
 * forbids caching, and each error answer wraps a message in {"error":{"message":...}} through it,
 * then adds the header its status calls for.
 */
#include "server/account/answers.h"

#include "common/log.h"

namespace velmor::server::account {

HttpResponse jsonAnswer(int status, const nlohmann::ordered_json& body) {
  // The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing, so an odd
  // stored byte cannot abort the answer.
  HttpResponse r{status,
                 body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                 "application/json",
                 {}};
  // Tokens and address books are nobody else's: keep them out of caches along the way.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse errorAnswer(int status, std::string_view message) {
  return jsonAnswer(status, {{"error", {{"message", std::string(message)}}}});
}

HttpResponse notSignedIn() {
  HttpResponse r = errorAnswer(401, "not signed in");
  r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

HttpResponse tooManyAttempts(std::string_view what, const Verdict& v) {
  const std::string seconds = std::to_string(retrySeconds(v.retryAfter));
  HttpResponse r = errorAnswer(429, std::string(what) + ", try again in " + seconds + " s");
  r.headers.emplace_back("Retry-After", seconds);
  return r;
}

HttpResponse internalError(const Error& e) {
  log::error("account request failed", {{"err", e.text}});
  return errorAnswer(500, "the server could not complete the request, try again later");
}

}  // namespace velmor::server::account
