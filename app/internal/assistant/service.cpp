/*
 * Calls the server's assistant endpoints with the device token. Each call checks, in order, the
 * transport result, a 503 ai_not_configured, its accepted statuses, and then decodes the named
 * fields with AnswerReader. streamResponse reads an event stream through a body callback, feeds a
 * StreamParser, and emits each parsed event with the message id added.
 */
#include "app/internal/assistant/service.h"

#include "app/internal/assistant/stream_parser.h"
#include "app/internal/rest/server_api.h"
#include "common/encoding.h"
#include "common/json_parse.h"

namespace velmor::assistant {
namespace {

using Json = nlohmann::json;

// The server's word that it has no assistant: 503 with this code in its error object.
bool notConfigured(const rest::Response& r) {
  // Only a 503 whose error object carries this code counts. Any other 503 falls through to each
  // caller's generic status error.
  if (r.status != 503) return false;
  const Json body = json::parseLimited(r.body);
  if (!body.is_object()) return false;
  auto error = body.find("error");
  return error != body.end() && error->is_object() && error->value("code", "") == "ai_not_configured";
}
const Error kNotConfigured{"ai_not_configured: 503"};

// Decodes an answer's object; a member of the wrong type is a decode error naming it.
class AnswerReader {
 public:
  explicit AnswerReader(std::string_view body) : body_(json::parseLimited(body)) {
    // A body that does not parse and a body that is not an object get different errors. Both make
    // every later read return its default.
    if (body_.is_discarded())
      err_ = "invalid character in JSON";
    else if (!body_.is_object())
      err_ = "the answer is not a JSON object";
  }
  std::string text(const char* key) {
    const Json* v = find(key);
    if (v == nullptr) return {};
    // The comma operator records the fault and then returns an empty value.
    if (!v->is_string()) return fail(key, "string"), std::string();
    return v->get<std::string>();
  }
  int64_t integer(const char* key) {
    const Json* v = find(key);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) return fail(key, "integer"), 0;
    return v->get<int64_t>();
  }
  double number(const char* key) {
    const Json* v = find(key);
    if (v == nullptr) return 0;
    if (!v->is_number()) return fail(key, "number"), 0;
    return v->get<double>();
  }
  const std::string& error() const { return err_; }

 private:
  const Json* find(const char* key) const {
    if (!err_.empty()) return nullptr;
    auto it = body_.find(key);
    // A null member is treated like a missing one and gives "" or 0, never a fault.
    return it == body_.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* key, const char* type) {
    // Only the first wrongly typed member is reported.
    if (err_.empty()) err_ = std::string("cannot read ") + key + " as " + type;
  }

  Json body_;
  std::string err_;
};

}  // namespace

Result<SessionAnswer> createSession(const ServerAccess& server, const SessionRequest& req,
                                    std::stop_token scope) {
  const nlohmann::ordered_json body{{"os", req.os},
                                    {"app_version", req.appVersion},
                                    {"locale", req.locale},
                                    {"system_context", req.systemContext},
                                    {"credit_source", req.creditSource}};
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  // The replace handler substitutes invalid UTF-8 instead of throwing during the dump.
  auto reply = api.postJson("/api/ai/sessions", body.dump(-1, ' ', false, Json::error_handler_t::replace),
                            kPostTimeout, server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  // Both 200 and 201 are accepted here.
  if (reply->status != 200 && reply->status != 201) {
    return Error{"server error " + std::to_string(reply->status)};
  }
  AnswerReader r(reply->body);
  SessionAnswer out;
  out.sessionId = r.text("id");
  out.creditsBalance = r.integer("credits_balance");
  out.creditSource = r.text("credit_source");
  if (!r.error().empty()) return Error{"decode response: " + r.error()};
  // Credits are counted in thousandths: credits_balance 2500 gives 2.5.
  out.balanceRubles = static_cast<double>(out.creditsBalance) / 1000.0;
  return out;
}

Result<MessageAnswer> sendMessage(const ServerAccess& server, const std::string& sessionId,
                                  const std::string& text, const std::string& screenshotBase64,
                                  std::stop_token scope) {
  nlohmann::ordered_json body{{"text", text}};
  if (!screenshotBase64.empty()) body["screenshot"] = {{"mime", "image/jpeg"}, {"base64", screenshotBase64}};
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  // The session id is percent-encoded, so it stays a single path segment.
  auto reply = api.postJson("/api/ai/sessions/" + percentEncode(sessionId) + "/message",
                            body.dump(-1, ' ', false, Json::error_handler_t::replace), kPostTimeout,
                            server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  // 402 is told apart from other statuses as "no_credits". Statuses 200 to 202 pass, and any other
  // carries the body in its error.
  if (reply->status == 402) return Error{"no_credits: 402"};
  if (reply->status < 200 || reply->status > 202) {
    return Error{"server error " + std::to_string(reply->status) + ": " + reply->body};
  }
  AnswerReader r(reply->body);
  MessageAnswer out{r.text("message_id"), r.text("stream_url")};
  if (!r.error().empty()) return Error{"decode response: " + r.error()};
  return out;
}

Result<Credits> credits(const ServerAccess& server, std::stop_token scope) {
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  auto reply = api.get("/api/ai/credits", kGetTimeout, server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  // 404 gives all-zero Credits rather than an error.
  if (reply->status == 404) return Credits{};
  if (reply->status != 200) return Error{"credits: server returned " + std::to_string(reply->status)};
  AnswerReader r(reply->body);
  Credits out{r.integer("balance_tokens"), r.number("balance_rubles"), r.number("device_balance_rubles")};
  if (!r.error().empty()) return Error{"decode credits: " + r.error()};
  return out;
}

void streamResponse(const ServerAccess& server, const std::string& messageId, const std::string& streamPath,
                    const EmitEvent& emit, std::stop_token scope) {
  auto send = [&](const StreamEvent& e) {
    Json payload = e.payload;
    // Every event's payload gets messageID, replacing any member of that name.
    payload["messageID"] = messageId;
    const char* name = e.kind == StreamEvent::Kind::kChunk   ? "ai:chunk"
                       : e.kind == StreamEvent::Kind::kFinal ? "ai:final"
                                                             : "ai:error";
    emit(name, payload);
  };
  StreamParser parser;
  long badStatus = 0;
  std::vector<StreamEvent> events;
  rest::Request req{.method = "GET", .url = server.baseUrl + streamPath, .timeout = kStreamTimeout};
  req.headers = {{"Authorization", "Bearer " + server.deviceToken},
                 {"Accept", "text/event-stream"},
                 {"Cache-Control", "no-cache"}};
  req.onBody = [&](long status, std::string_view piece) {
    // A non-200 status stops the reading by returning false, and the status is kept for the error
    // sent below.
    if (status != 200) {
      badStatus = status;
      return false;
    }
    // events is cleared before each feed, so each parsed event is sent exactly once. feed's result
    // decides whether reading goes on.
    events.clear();
    const bool more = parser.feed(piece, events);
    for (const auto& e : events) send(e);
    return more;
  };
  auto reply = rest::perform(req, std::move(scope));
  if (!reply) {
    // Whatever was read before the failure has been sent; the failure ends the answer.
    if (!parser.done()) send({StreamEvent::Kind::kError, Json{{"error", reply.error().text}}});
    return;
  }
  if (badStatus != 0 || reply->status != 200) {
    send({StreamEvent::Kind::kError,
          Json{{"error", "stream error " + std::to_string(badStatus != 0 ? badStatus : reply->status)}}});
    return;
  }
  events.clear();
  // finish sends whatever events remain once the stream ends normally.
  parser.finish(events);
  for (const auto& e : events) send(e);
}

std::string topupUrl(const std::string& baseUrl, const std::string& deviceId, const std::string& pack) {
  std::string url = baseUrl + "/ai/topup?device_id=" + percentEncode(deviceId);
  // The pack parameter is added only when one is given.
  if (!pack.empty()) url += "&pack=" + percentEncode(pack);
  return url;
}

}  // namespace velmor::assistant
