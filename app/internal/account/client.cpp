/*
 * Implements the account client: a sign-in posts the e-mail, password and device id, and turns the
 * JSON answer into a new State with the token, an end 30 days from now, and a book key derived
 * from the password and the server's salt when a salt is given. Each State is swapped in whole
 * under the mutex and then saved. Readers take one shared_ptr snapshot through state(), so a
 * request keeps one token even if a sign-in or logout replaces the record meanwhile. get, put and
 * del attach the snapshot's token, or an empty one when signed out.
 */
#include "app/internal/account/client.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/internal/account/book_key.h"
#include "app/internal/rest/server_api.h"
#include "common/json_parse.h"
#include "common/log.h"

namespace velmor::account {
namespace {

bool equalsFoldCase(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares the lengths, so "ab" never matches "abc". The cast to
  // unsigned char keeps tolower defined for bytes above 127.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A member by name without regard to letter case, an exact match first.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // The exact key is tried first, so an object holding both "error" and "Error" answers with
  // "error". Otherwise the first key that matches without regard to case, in the object's
  // iteration order, is used.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalsFoldCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::string textMember(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* v = member(obj, key);
  // A missing member and a non-string member both give "". Callers treat "" as absent, as with the
  // empty-token check in signIn.
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::string serverMessage(std::string_view body) {
  const nlohmann::json j = json::parseLimited(body);
  // A body that does not parse gives "", which makes signIn fall back to "server error: <status>".
  if (j.is_discarded()) return {};
  const nlohmann::json* error = member(j, "error");
  return error != nullptr ? textMember(*error, "message") : std::string();
}

Client::Client(std::string serverURL, std::string deviceID, std::filesystem::path statePath,
               std::shared_ptr<platform::DataProtector> protector, Clock now)
    : serverURL_(std::move(serverURL)),
      deviceID_(std::move(deviceID)),
      statePath_(std::move(statePath)),
      protector_(std::move(protector)),
      now_(std::move(now)) {}

void Client::load() {
  auto loaded = loadState(statePath_, *protector_);
  // A failed load still calls replace, with null, so any record held before is dropped.
  replace(loaded ? std::make_shared<const State>(std::move(*loaded)) : nullptr);
}

std::shared_ptr<const State> Client::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Client::replace(std::shared_ptr<const State> next) {
  std::lock_guard lock(mu_);
  state_ = std::move(next);
}

bool Client::loggedIn() const {
  auto s = state();
  // The end is exclusive. With expiresAt 1000, a clock at 999 counts as signed in and a clock at
  // 1000 does not.
  return s && now_() < s->expiresAt;
}

std::string Client::email() const {
  auto s = state();
  return s ? s->email : std::string();
}

Result<AccountStatus> Client::registerAccount(std::stop_token scope, const std::string& email,
                                              const std::string& password) {
  return signIn(std::move(scope), "/api/account/register", 201, email, password);
}

Result<AccountStatus> Client::login(std::stop_token scope, const std::string& email,
                                    const std::string& password) {
  return signIn(std::move(scope), "/api/account/login", 200, email, password);
}

Result<AccountStatus> Client::signIn(std::stop_token scope, const char* path, long expected,
                                     const std::string& email, const std::string& password) {
  nlohmann::ordered_json body{{"email", email}, {"password", password}};
  // device_id is left out of the body entirely when there is no id.
  if (!deviceID_.empty()) body["device_id"] = deviceID_;
  const rest::ServerApi api(serverURL_, scope);
  auto reply = api.postJson(path, body.dump(), kRequestTimeout);
  if (!reply) return reply.error();
  // The status must match exactly. A register that answers 200 instead of 201 is treated as a
  // failure.
  if (reply->status != expected) {
    std::string message = serverMessage(reply->body);
    if (message.empty()) return Error{"server error: " + std::to_string(reply->status)};
    return Error{std::move(message)};
  }
  const nlohmann::json answer = json::parseLimited(reply->body);
  if (answer.is_discarded() || !answer.is_object()) return Error{"invalid server response"};
  auto next = std::make_shared<State>();
  next->email = textMember(answer, "email");
  next->token = textMember(answer, "token");
  // The e-mail may come back empty, but a sign-in without a token is rejected before any state
  // changes.
  if (next->token.empty()) return Error{"invalid server response"};
  // The end is counted from this device's clock. With now 1000 it is 1000 + 2,592,000 = 2,593,000.
  next->expiresAt = now_() + kSignInSeconds;
  // The key is derived while the password is at hand; later pushes need none. A server without a
  // salt gets no saved passwords at all rather than clear ones.
  if (const std::string salt = textMember(answer, "book_salt"); !salt.empty()) {
    auto key = deriveBookKey(password, salt);
    // A failed key derivation fails the whole sign-in. replace has not run yet, so the old sign-in
    // stays.
    if (!key) return key.error();
    next->bookKey = *key;
  } else {
    log::warn("account server sent no book salt: saved passwords stay on this device");
  }
  // The new state is live before the save. If saving fails, this run stays signed in and only a
  // restart loses the sign-in.
  replace(next);
  if (auto st = saveState(statePath_, *next, *protector_); !st) {
    log::warn("save account state failed", {{"err", st.error().text}});
  }
  return AccountStatus{true, next->email};
}

void Client::logout() {
  replace(nullptr);
  std::error_code ec;
  // The error_code overload keeps a missing or undeletable file from throwing; the outcome is
  // ignored.
  std::filesystem::remove(statePath_, ec);
}

Result<AccountStatus> Client::getMe(std::stop_token scope) {
  // An expired sign-in fails here without any request being made.
  if (!loggedIn()) return Error{"not logged in"};
  auto body = get(std::move(scope), "/api/account/me");
  if (!body) return body.error();
  const nlohmann::json me = json::parseLimited(*body);
  if (me.is_discarded()) return Error{"GET /api/account/me: the answer is not JSON"};
  // A JSON answer that is not an object yields an empty e-mail rather than an error, because
  // textMember finds no members.
  return AccountStatus{true, textMember(me, "email")};
}

Result<std::string> Client::get(std::stop_token scope, const std::string& path) const {
  auto s = state();
  const rest::ServerApi api(serverURL_, std::move(scope));
  // The token comes from one snapshot. Signed out, the request goes with an empty token.
  auto reply = api.get(path, kRequestTimeout, s ? s->token : std::string());
  if (!reply) return reply.error();
  // Every status below 400 returns its body, 3xx included.
  if (reply->status >= 400) return Error{"GET " + path + ": status " + std::to_string(reply->status)};
  return std::move(reply->body);
}

Result<rest::Response> Client::put(std::stop_token scope, const std::string& path, std::string body) const {
  auto s = state();
  const rest::ServerApi api(serverURL_, std::move(scope));
  // Unlike get, put and del leave the status check to the caller, such as BookSync sorting replies
  // into done, retry or refused.
  auto reply = api.putJson(path, std::move(body), kRequestTimeout, s ? s->token : std::string());
  if (!reply) return reply.error();
  return std::move(*reply);
}

Result<rest::Response> Client::del(std::stop_token scope, const std::string& path) const {
  auto s = state();
  const rest::ServerApi api(serverURL_, std::move(scope));
  auto reply = api.del(path, kRequestTimeout, s ? s->token : std::string());
  if (!reply) return reply.error();
  return std::move(*reply);
}

}  // namespace velmor::account
