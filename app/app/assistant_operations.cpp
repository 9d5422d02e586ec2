/*
 * Registers the assistant's operations in a bridge catalogue. Each handler reads string fields
 * from an object argument, calls the assistant service through the context's server access, and
 * returns JSON to the page. All handlers share one context moved into a shared pointer, so its
 * callbacks stay alive as long as any handler does. Sending a message returns the message id at
 * once, while the answer streams in a task started through spawn. Commands run locally without any
 * server.
 */
#include "app/app/assistant_operations.h"

#include "app/app/build_info.h"
#include "app/internal/assistant/command.h"
#include "app/platform/process.h"
#include "common/log.h"

namespace velmor {

using bridge::Args;
using nlohmann::json;

namespace {

// Before the identity there is no token to send: the same text as a refused request.
const Error kNoIdentity{"server error 401"};

// A missing key and a non-string value both read as "", so callers cannot tell an absent field
// from an empty one.
std::string field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a first argument that is a JSON object is used; anything else gives an empty object, so
// every field reads as "".
json argObject(const Args& a) {
  return a.size() > 0 && a.any(0).is_object() ? a.any(0) : json::object();
}

}  // namespace

void openInBrowser(const std::string& url, std::stop_token st) {
  // When xdg-open is not on the path, the request is logged and dropped rather than returned as an
  // error.
  if (!platform::programExists("xdg-open")) {
    log::info("no web browser to open", {{"url", url}});
    return;
  }
  auto r = platform::runProcess({.program = "xdg-open", .args = {url}, .timeout = std::chrono::seconds(30)},
                                std::move(st));
  if (!r.error.empty()) log::warn("open web page failed", {{"url", url}, {"err", r.error}});
}

void registerAssistantOperations(bridge::Catalogue& c, AssistantOperationsContext ctx) {
  auto shared = std::make_shared<AssistantOperationsContext>(std::move(ctx));

  c.add("CreateAISession", [shared](const Args& a) -> Result<json> {
    const json in = argObject(a);
    auto server = shared->server();
    if (!server) return kNoIdentity;
    assistant::SessionRequest req{.os = field(in, "os"),
                                  .appVersion = field(in, "app_version"),
                                  .locale = field(in, "locale"),
                                  .creditSource = field(in, "credit_source"),
                                  .systemContext = field(in, "system_context")};
    // The machine description is collected only when the page sent none and a report source
    // exists.
    if (req.systemContext.empty() && shared->systemReport) {
      req.systemContext = shared->systemReport->collect(shared->scope());
    }
    // Fields the page left empty default to this build's version and the "auto" credit source.
    if (req.appVersion.empty()) req.appVersion = build::kVersion;
    if (req.creditSource.empty()) req.creditSource = "auto";
    auto answer = assistant::createSession(*server, req, shared->scope());
    if (!answer) return answer.error();
    return json{{"session_id", answer->sessionId},
                {"credits_balance", answer->creditsBalance},
                {"balance_rubles", answer->balanceRubles},
                {"credit_source", answer->creditSource}};
  });

  c.add("SendAIMessage", [shared](const Args& a) -> Result<json> {
    const json in = argObject(a);
    auto server = shared->server();
    if (!server) return kNoIdentity;
    auto answer = assistant::sendMessage(*server, field(in, "session_id"), field(in, "text"),
                                         field(in, "screenshot_base64"), shared->scope());
    if (!answer) return answer.error();
    // The task copies the server access, the message id and the stream path, so it needs nothing
    // from this call once started. spawn returns false once shutdown has begun.
    const bool started = shared->spawn(
        [shared, access = *server, id = answer->messageId, path = answer->streamUrl](std::stop_token st) {
          assistant::streamResponse(access, id, path, shared->emit, st);
        });
    if (!started) return Error{"the application is shutting down"};
    return json{{"message_id", answer->messageId}};
  });

  c.add("GetAICredits", [shared](const Args&) -> Result<json> {
    auto server = shared->server();
    if (!server) return kNoIdentity;
    auto credits = assistant::credits(*server, shared->scope());
    if (!credits) return credits.error();
    return json{{"balance_tokens", credits->balanceTokens},
                {"balance_rubles", credits->balanceRubles},
                {"device_balance_rubles", credits->deviceBalanceRubles}};
  });

  c.add("OpenAITopupCheckout", [shared](const Args& a) -> Result<json> {
    auto server = shared->server();
    // Without a server or a URL opener this does nothing, and null is returned either way.
    if (server && shared->openUrl) {
      shared->openUrl(assistant::topupUrl(server->baseUrl, shared->deviceId(), field(argObject(a), "pack")));
    }
    return json(nullptr);
  });

  c.add("ExecuteAICommand", [shared](const Args& a) -> Result<json> {
    const json in = argObject(a);
    // The command runs on this machine under the assistant's fixed timeout. A failure goes into
    // the "error" field next to the output and exit code, never into a failed call.
    const auto outcome = assistant::runCommand(field(in, "shell"), field(in, "command"),
                                               assistant::kCommandTimeout, shared->scope());
    json out{{"output", outcome.output}, {"exit_code", outcome.exitCode}};
    if (!outcome.error.empty()) out["error"] = outcome.error;
    return out;
  });
}

}  // namespace velmor
