// Answers of the account and book endpoints. Their errors are {"error":{"message":"..."}}: the program
// shows the message to the user as it is, so it is written for people.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/http_routes.h"
#include "server/rate_limiter.h"

namespace velmor::server::account {

HttpResponse jsonAnswer(int status, const nlohmann::ordered_json& body);
HttpResponse errorAnswer(int status, std::string_view message);
// 401 that asks for an account token.
HttpResponse notSignedIn();
// 429 with the wait in whole seconds, in Retry-After and in the text: "<what>, try again in N s".
HttpResponse tooManyAttempts(std::string_view what, const Verdict& v);
// 500; the cause goes to the log only.
HttpResponse internalError(const Error& e);

}  // namespace velmor::server::account
