#include "app/internal/assistant/service.h"

#include "app/internal/assistant/stream_parser.h"
#include "app/internal/rest/server_api.h"
#include "common/encoding.h"
#include "common/json_fields.h"
#include "common/json_parse.h"

namespace velmor::assistant {
namespace {

using Json = nlohmann::json;

// The server's word that it has no assistant: 503 with this code in its error object.
bool notConfigured(const rest::Response& r) {
  if (r.status != 503) return false;
  const Json body = json::parseLimited(r.body);
  if (!body.is_object()) return false;
  auto error = body.find("error");
  return error != body.end() && error->is_object() && error->value("code", "") == "ai_not_configured";
}
const Error kNotConfigured{"ai_not_configured: 503"};

// The answer as an object whose members are then read by type, or why it is none.
Result<Json> answerObject(std::string_view body) {
  Json j = json::parseLimited(body);
  if (j.is_discarded()) return Error{"invalid character in JSON"};
  if (!j.is_object()) return Error{"the answer is not a JSON object"};
  return j;
}

}  // namespace

Result<SessionAnswer> createSession(const ServerAccess& server, const SessionRequest& req,
                                    std::stop_token scope) {
  const nlohmann::ordered_json body{{"os", req.os},
                                    {"app_version", req.appVersion},
                                    {"locale", req.locale},
                                    {"system_context", req.systemContext},
                                    {"credit_source", req.creditSource}};
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  auto reply = api.postJson("/api/ai/sessions", body.dump(-1, ' ', false, Json::error_handler_t::replace),
                            kPostTimeout, server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  if (reply->status != 200 && reply->status != 201) {
    return Error{"server error " + std::to_string(reply->status)};
  }
  auto decoded = answerObject(reply->body);
  if (!decoded) return wrap("decode response", decoded.error());
  SessionAnswer out;
  json::FieldReader r(*decoded);
  r.text("id", out.sessionId);
  r.integer("credits_balance", out.creditsBalance);
  r.text("credit_source", out.creditSource);
  if (!r.ok()) return Error{"decode response: " + r.error()};
  out.balanceRubles = static_cast<double>(out.creditsBalance) / 1000.0;
  return out;
}

Result<MessageAnswer> sendMessage(const ServerAccess& server, const std::string& sessionId,
                                  const std::string& text, const std::string& screenshotBase64,
                                  std::stop_token scope) {
  nlohmann::ordered_json body{{"text", text}};
  if (!screenshotBase64.empty()) body["screenshot"] = {{"mime", "image/jpeg"}, {"base64", screenshotBase64}};
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  auto reply = api.postJson("/api/ai/sessions/" + percentEncode(sessionId) + "/message",
                            body.dump(-1, ' ', false, Json::error_handler_t::replace), kPostTimeout,
                            server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  if (reply->status == 402) return Error{"no_credits: 402"};
  if (reply->status < 200 || reply->status > 202) {
    return Error{"server error " + std::to_string(reply->status) + ": " + reply->body};
  }
  auto decoded = answerObject(reply->body);
  if (!decoded) return wrap("decode response", decoded.error());
  MessageAnswer out;
  json::FieldReader r(*decoded);
  r.text("message_id", out.messageId);
  r.text("stream_url", out.streamUrl);
  if (!r.ok()) return Error{"decode response: " + r.error()};
  return out;
}

Result<Credits> credits(const ServerAccess& server, std::stop_token scope) {
  const rest::ServerApi api(server.baseUrl, std::move(scope));
  auto reply = api.get("/api/ai/credits", kGetTimeout, server.deviceToken);
  if (!reply) return reply.error();
  if (notConfigured(*reply)) return kNotConfigured;
  if (reply->status == 404) return Credits{};
  if (reply->status != 200) return Error{"credits: server returned " + std::to_string(reply->status)};
  auto decoded = answerObject(reply->body);
  if (!decoded) return wrap("decode credits", decoded.error());
  Credits out;
  json::FieldReader r(*decoded);
  r.integer("balance_tokens", out.balanceTokens);
  r.number("balance_rubles", out.balanceRubles);
  r.number("device_balance_rubles", out.deviceBalanceRubles);
  if (!r.ok()) return Error{"decode credits: " + r.error()};
  return out;
}

void streamResponse(const ServerAccess& server, const std::string& messageId, const std::string& streamPath,
                    const EmitEvent& emit, std::stop_token scope) {
  auto send = [&](const StreamEvent& e) {
    Json payload = e.payload;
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
    if (status != 200) {
      badStatus = status;
      return false;
    }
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
  parser.finish(events);
  for (const auto& e : events) send(e);
}

std::string topupUrl(const std::string& baseUrl, const std::string& deviceId, const std::string& pack) {
  std::string url = baseUrl + "/ai/topup?device_id=" + percentEncode(deviceId);
  if (!pack.empty()) url += "&pack=" + percentEncode(pack);
  return url;
}

}  // namespace velmor::assistant
