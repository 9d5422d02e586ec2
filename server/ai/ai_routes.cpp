/*
 * Routes the assistant's HTTP requests. handle picks an endpoint by path and method; for /api/ai/
 * paths it also requires a configured service and a device bearer token. A message is validated,
 * parked as a PendingAnswer in pending_ and appended to the history. A later GET on its stream URL
 * takes it back out and returns a server-sent-events response whose producer runs produceAnswer.
 * The streaming_ counter, raised in openStream and lowered by StreamSlot, caps how many producers
 * exist at once, and Credits decides whether a device may ask.
 */
#include "server/ai/ai_routes.h"

#include <openssl/crypto.h>

#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/log.h"
#include "common/random.h"
#include "proto/device_id.h"
#include "server/ai/answer_stream.h"
#include "server/ai/topup_page.h"

namespace velmor::server::ai {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kApiPrefix = "/api/ai/";
constexpr std::string_view kSessionsPath = "/api/ai/sessions";
constexpr std::string_view kStreamsPrefix = "/api/ai/streams/";
constexpr std::string_view kCreditsPath = "/api/ai/credits";
constexpr std::string_view kAdminCreditsPath = "/api/admin/ai/credits";
constexpr std::string_view kTopupPath = "/ai/topup";
// Short identification fields of a session; only logged and put into the prompt.
constexpr size_t kMaxShortField = 64;
// Longest id accepted in a path before any store lookup.
constexpr size_t kMaxIdBytes = 64;

HttpResponse jsonAnswer(int status, const ojson& body) {
  // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of letting dump throw.
  HttpResponse r{status, body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json", {}};
  // Conversations and balances are the device's own.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse methodNotAllowed(const char* allow) {
  HttpResponse r = errorAnswer(405, "method_not_allowed", "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

// The error text goes only to the log; the client gets a fixed message.
HttpResponse internalError(const Error& e) {
  log::error("assistant request failed", {{"err", e.text}});
  return errorAnswer(500, "internal", "the server could not complete the request, try again later");
}

// The same rounded seconds appear in both the message and Retry-After.
HttpResponse tooMany(std::string_view what, Clock::duration wait) {
  const std::string seconds = std::to_string(retrySeconds(wait));
  HttpResponse r = errorAnswer(429, "rate_limited", std::string(what) + ", try again in " + seconds + " s");
  r.headers.emplace_back("Retry-After", seconds);
  return r;
}

// ASCII case-insensitive, byte by byte; text shorter than the prefix never matches.
bool iequalsPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Only the scheme is case-insensitive: "bearer abc" yields "abc", "Bearer " yields an empty token,
// and "Bearer  abc" keeps the leading space.
std::optional<std::string_view> bearer(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!iequalsPrefix(authorization, kBearer)) return std::nullopt;
  return authorization.substr(kBearer.size());
}

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A member that must be a string when present; "" when absent or null.
std::variant<std::string, HttpResponse> stringMember(const nlohmann::json& body, const char* name,
                                                     size_t max) {
  auto it = body.find(name);
  // Absent and JSON null both give "", so callers cannot tell them apart from an empty string.
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return errorAnswer(400, "bad_request", std::string(name) + " must be a string");
  if (it->get_ref<const std::string&>().size() > max) {
    return errorAnswer(400, "bad_request",
                       std::string(name) + " is longer than " + std::to_string(max) + " bytes");
  }
  return it->get<std::string>();
}

// Checks the character set only; padding position and length are not verified, and line breaks are
// tolerated.
bool isBase64(std::string_view s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' && c != '\r' &&
        c != '\n') {
      return false;
    }
  }
  return true;
}

// Ids we hand out are UUIDs; anything else in a path cannot be one of ours.
bool plausibleId(std::string_view id) {
  // Empty or longer than kMaxIdBytes, or any character other than hex digits and '-', is rejected.
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// The same amount goes out under two rouble keys.
HttpResponse balanceAnswer(int64_t tokens) {
  return jsonAnswer(200, ojson{{"balance_tokens", tokens},
                               {"balance_rubles", rubles(tokens)},
                               {"device_balance_rubles", rubles(tokens)}});
}

// Releases a stream slot once the producer is gone, whether it ran or the transport dropped it.
struct StreamSlot {
  // Holds a reference, so the counter must outlive every slot; the count is raised by the caller,
  // not here.
  explicit StreamSlot(std::atomic<size_t>& count) : count_(count) {}
  ~StreamSlot() { count_.fetch_sub(1); }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  std::atomic<size_t>& count_;
};

}  // namespace

size_t bodyLimit(std::string_view target) {
  // The query string is ignored, so "/api/ai/sessions?x=1" still gets the session limit.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == kSessionsPath) return size_t{256} * 1024;  // a system description of up to 64 KiB, escaped
  if (path.starts_with(std::string(kSessionsPath) + "/") && path.ends_with("/message")) {
    // 8 MiB of screenshot plus 512 KiB for text and JSON escaping.
    return kMaxScreenshotBase64 + size_t{512} * 1024;
  }
  return 0;
}

HttpResponse errorAnswer(int status, std::string_view code, std::string_view message) {
  return jsonAnswer(status,
                    ojson{{"error", {{"code", std::string(code)}, {"message", std::string(message)}}}});
}

AiRoutes::AiRoutes(const Config& cfg, DeviceAuth& auth, AiStore& store, PendingAnswerStore& pending)
    : cfg_(cfg),
      auth_(auth),
      store_(store),
      credits_(cfg.ai, store),
      upstream_(cfg.ai),
      pending_(pending),
      messages_(cfg.aiMessageRate),
      sessions_(cfg.aiSessionRate) {}

AiRoutes::~AiRoutes() = default;

std::optional<HttpResponse> AiRoutes::handle(const HttpRequest& req, std::string_view path,
                                             std::string_view query, Clock::time_point now) {
  const std::string& m = req.method;
  if (path == kTopupPath) {
    // The top-up page needs no device token and works even when the assistant is unconfigured.
    if (m != "GET") return methodNotAllowed("GET");
    return topup(query);
  }
  if (path == kAdminCreditsPath) {
    // Without a token the endpoint does not exist, rather than exist without a lock.
    if (cfg_.ai.adminToken.empty()) return errorAnswer(404, "not_found", "not found");
    if (m != "POST") return methodNotAllowed("POST");
    return adminCredits(req);
  }
  // Returning nothing lets other routes handle the request.
  if (!path.starts_with(kApiPrefix)) return std::nullopt;
  // Checked before authentication, so an unconfigured server answers 503 even to requests without
  // a token.
  if (!cfg_.ai.configured()) {
    return errorAnswer(503, "ai_not_configured", "the assistant is not configured on this server");
  }
  auto who = authenticate(req);
  // authenticate's 401 or 500 is passed through as the answer.
  if (auto* r = std::get_if<HttpResponse>(&who)) return std::move(*r);
  const std::string& device = std::get<std::string>(who);

  if (path == kSessionsPath) {
    if (m != "POST") return methodNotAllowed("POST");
    return createSession(req, device, now);
  }
  if (path == kCreditsPath) {
    if (m != "GET") return methodNotAllowed("GET");
    return credits(device);
  }
  if (path.starts_with(kStreamsPrefix)) {
    if (m != "GET") return methodNotAllowed("GET");
    return openStream(device, path.substr(kStreamsPrefix.size()), now);
  }
  if (path.starts_with(std::string(kSessionsPath) + "/") && path.ends_with("/message")) {
    // For "/api/ai/sessions/abc/message" this leaves "abc", which sendMessage then checks with
    // plausibleId.
    std::string_view id = path.substr(kSessionsPath.size() + 1);
    id.remove_suffix(std::string_view("/message").size());
    if (m != "POST") return methodNotAllowed("POST");
    return sendMessage(req, device, id, now);
  }
  return errorAnswer(404, "not_found", "not found");
}

std::variant<std::string, HttpResponse> AiRoutes::authenticate(const HttpRequest& req) const {
  HttpResponse unauthorized = errorAnswer(401, "unauthorized", "device authorization required");
  unauthorized.headers.emplace_back("WWW-Authenticate", "Bearer");
  auto token = bearer(req.authorization);
  if (!token) return unauthorized;
  // A store failure gives 500, an unknown token 401, and a known one the device ID.
  auto device = auth_.deviceForToken(*token);
  if (!device) return internalError(device.error());
  if (!device->has_value()) return unauthorized;
  return **device;
}

HttpResponse AiRoutes::createSession(const HttpRequest& req, const std::string& device,
                                     Clock::time_point now) {
  // The per-device session limit is consulted before the body is parsed.
  if (auto v = sessions_.allow(device, now); !v.allowed)
    return tooMany("too many assistant sessions", v.retryAfter);
  const nlohmann::json body = velmor::json::parseLimited(req.body);
  if (body.is_discarded() || !body.is_object()) {
    return errorAnswer(400, "bad_request", "the body must be a JSON object");
  }
  // The four text fields are filled from the body below; the ID is a new UUID and the time is Unix
  // seconds.
  AiSession s{uuid4(), device, "", "", "", "", nowUnix()};
  // Each entry binds a JSON member name to its field of `s` by reference, so the loop fills the
  // session directly and stops at the first bad member.
  const struct {
    const char* name;
    size_t max;
    std::string& into;
  } fields[] = {{"os", kMaxShortField, s.os},
                {"app_version", kMaxShortField, s.appVersion},
                {"locale", kMaxShortField, s.locale},
                {"system_context", kMaxSystemContext, s.systemContext}};
  for (const auto& f : fields) {
    auto v = stringMember(body, f.name, f.max);
    if (auto* r = std::get_if<HttpResponse>(&v)) return std::move(*r);
    f.into = std::move(std::get<std::string>(v));
  }
  // Only the device's own balance exists; whatever the program asks for, that is what pays.
  auto source = stringMember(body, "credit_source", kMaxShortField);
  if (auto* r = std::get_if<HttpResponse>(&source)) return std::move(*r);

  // Read before the session is stored, so a balance failure leaves no session behind.
  auto balance = credits_.balance(device);
  if (!balance) return internalError(balance.error());
  if (auto st = store_.createSession(s); !st) return internalError(st.error());
  log::info("assistant session opened", {{"session", s.id}, {"device_id", device}, {"os", s.os}});
  return jsonAnswer(201, ojson{{"id", s.id}, {"credits_balance", *balance}, {"credit_source", "device"}});
}

HttpResponse AiRoutes::sendMessage(const HttpRequest& req, const std::string& device,
                                   std::string_view sessionId, Clock::time_point now) {
  // Malformed IDs are refused without touching the store.
  if (!plausibleId(sessionId)) return errorAnswer(404, "not_found", "no such assistant session");
  auto session = store_.session(sessionId);
  if (!session) return internalError(session.error());
  // Another device's session is answered as if it did not exist.
  if (!session->has_value() || (*session)->deviceId != device) {
    return errorAnswer(404, "not_found", "no such assistant session");
  }
  // Only a session the device owns reaches the message rate limit.
  if (auto v = messages_.allow(device, now); !v.allowed)
    return tooMany("too many assistant messages", v.retryAfter);

  const nlohmann::json body = velmor::json::parseLimited(req.body);
  if (body.is_discarded() || !body.is_object()) {
    return errorAnswer(400, "bad_request", "the body must be a JSON object");
  }
  auto text = stringMember(body, "text", kMaxMessageText);
  if (auto* r = std::get_if<HttpResponse>(&text)) return std::move(*r);
  // The job is filled in full before the credit check, so malformed requests get 400 rather than
  // 402.
  auto job = std::make_shared<PendingAnswer>();
  job->messageId = uuid4();
  job->session = std::move(**session);
  job->text = std::move(std::get<std::string>(text));
  job->acceptedAt = now;
  // A null screenshot counts as no screenshot.
  if (auto shot = body.find("screenshot"); shot != body.end() && !shot->is_null()) {
    if (!shot->is_object()) return errorAnswer(400, "bad_request", "screenshot must be an object");
    auto mime = stringMember(*shot, "mime", kMaxShortField);
    if (auto* r = std::get_if<HttpResponse>(&mime)) return std::move(*r);
    auto data = stringMember(*shot, "base64", kMaxScreenshotBase64);
    if (auto* r = std::get_if<HttpResponse>(&data)) return std::move(*r);
    const std::string& type = std::get<std::string>(mime);
    if (type != "image/jpeg" && type != "image/png") {
      return errorAnswer(400, "bad_request", "screenshot.mime must be image/jpeg or image/png");
    }
    // stringMember returns "" for a missing base64 member, so an empty string is refused here
    // explicitly.
    if (std::get<std::string>(data).empty() || !isBase64(std::get<std::string>(data))) {
      return errorAnswer(400, "bad_request", "screenshot.base64 must be Base64 text");
    }
    job->screenshotMime = type;
    job->screenshotBase64 = std::move(std::get<std::string>(data));
  }
  // A screenshot with no text is a valid message.
  if (job->text.empty() && job->screenshotBase64.empty()) {
    return errorAnswer(400, "bad_request", "a message needs text or a screenshot");
  }

  auto may = credits_.mayAsk(device);
  if (!may) return internalError(may.error());
  if (!*may)
    return errorAnswer(402, "no_credits", "the device has no assistant credits left, top up to go on");

  // Once added, the job is shared with pending_ and can be taken by openStream, so the values
  // needed below are copied first.
  const bool withShot = !job->screenshotBase64.empty();
  const std::string messageId = job->messageId;
  const std::string storedSession = job->session.id;
  auto added = pending_.add(job, now);
  if (!added) return internalError(wrap("keep the message for its answer", added.error()));
  // Device-full gets 429 with the store's maxWait as Retry-After; server-full gets 503.
  switch (*added) {
    case PendingAnswerStore::Added::kYes:
      break;
    case PendingAnswerStore::Added::kDeviceFull:
      return tooMany("too many answers waiting to be read", pending_.limits().maxWait);
    case PendingAnswerStore::Added::kServerFull:
      return errorAnswer(503, "busy", "the assistant is busy, try again in a minute");
  }
  // The question joins the history now, so it stays in order with messages sent before its answer.
  if (auto st =
          store_.addMessage(storedSession, AiMessage{messageId, "user", job->text, withShot, 0}, nowUnix());
      !st) {
    // Best effort: an answer left behind expires unread.
    (void)pending_.take(messageId, device, now);
    // By the time this error is returned, the job has been taken back out of pending_ if it was
    // still there.
    return internalError(st.error());
  }
  // The client follows stream_url, e.g. "/api/ai/streams/<message_id>", with a GET to read the
  // answer.
  return jsonAnswer(
      202, ojson{{"message_id", messageId}, {"stream_url", std::string(kStreamsPrefix) + messageId}});
}

HttpResponse AiRoutes::openStream(const std::string& device, std::string_view messageId,
                                  Clock::time_point now) {
  const std::string_view kind = "no such answer stream, or it was read already";
  if (!plausibleId(messageId)) return errorAnswer(404, "not_found", kind);
  // Taken before the slot so a refused stream stays readable.
  if (streaming_.fetch_add(1) >= cfg_.ai.maxStreams) {
    streaming_.fetch_sub(1);
    HttpResponse r =
        errorAnswer(503, "busy", "the assistant is answering too many questions, try again shortly");
    r.headers.emplace_back("Retry-After", "5");
    return r;
  }
  // If take fails or finds nothing, the slot is destroyed on return and the count drops again;
  // otherwise the producer's copy keeps it until the stream is done or dropped.
  auto slot = std::make_shared<StreamSlot>(streaming_);
  // take also checks that the message belongs to this device, so another device's ID, or a second
  // read, ends up as the 404 below.
  auto taken = pending_.take(messageId, device, now);
  if (!taken) return internalError(wrap("take the waiting message", taken.error()));
  std::shared_ptr<PendingAnswer> job = std::move(*taken);
  if (!job) return errorAnswer(404, "not_found", kind);

  // A server-sent-events response with an empty body; the content comes from the stream callback.
  HttpResponse r{200, "", "text/event-stream", {}};
  r.headers.emplace_back("Cache-Control", "no-cache");
  // Proxies in front of the server must pass each event on at once.
  r.headers.emplace_back("X-Accel-Buffering", "no");
  // Captures `this`, so the routes must outlive every stream they hand out; `job` and `slot` are
  // owned by the callback.
  r.stream = [this, job, slot](StreamSink& sink) {
    produceAnswer(AnswerDeps{cfg_.ai, store_, credits_, upstream_}, *job, sink);
  };
  return r;
}

HttpResponse AiRoutes::credits(const std::string& device) {
  auto balance = credits_.balance(device);
  if (!balance) return internalError(balance.error());
  return balanceAnswer(*balance);
}

HttpResponse AiRoutes::adminCredits(const HttpRequest& req) {
  // Both tokens are hashed and compared in constant time. A missing token still goes through
  // hashToken, so both paths do the same work, and it is then refused by the !token test.
  auto token = bearer(req.authorization);
  // Compared as digests so neither the contents nor the length leak through timing.
  const std::string want = hashToken(cfg_.ai.adminToken);
  const std::string got = hashToken(token ? *token : std::string_view("\n"));
  if (!token || CRYPTO_memcmp(want.data(), got.data(), want.size()) != 0) {
    HttpResponse r = errorAnswer(401, "unauthorized", "admin authorization required");
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
  const nlohmann::json body = velmor::json::parseLimited(req.body);
  if (body.is_discarded() || !body.is_object()) {
    return errorAnswer(400, "bad_request", "the body must be a JSON object");
  }
  auto id = body.find("device_id");
  auto tokens = body.find("tokens");
  // tokens must be a JSON integer, so 1.5 or "100" is refused.
  if (id == body.end() || !id->is_string() || tokens == body.end() || !tokens->is_number_integer()) {
    return errorAnswer(400, "bad_request", "device_id (string) and tokens (integer) are required");
  }
  // Normalized before the syntax check and the lookup, so a device is found however its ID is
  // written.
  const std::string device = proto::normalizeDeviceId(id->get_ref<const std::string&>());
  const int64_t amount = tokens->get<int64_t>();
  // Far beyond any real top-up, and keeps sums away from overflow.
  constexpr int64_t kMaxGrant = int64_t{1} << 50;
  if (amount > kMaxGrant || amount < -kMaxGrant)
    return errorAnswer(400, "bad_request", "tokens is out of range");
  // A malformed ID is refused before any database query.
  if (!isDeviceId(device)) return errorAnswer(404, "unknown_device", "no such device");
  auto exists = store_.deviceExists(device);
  if (!exists) return internalError(exists.error());
  if (!*exists) return errorAnswer(404, "unknown_device", "no such device");
  auto balance = credits_.grant(device, amount);
  if (!balance) return internalError(balance.error());
  log::info("assistant credits granted", {{"device_id", device}, {"tokens", amount}, {"balance", *balance}});
  return jsonAnswer(200, ojson{{"device_id", device}, {"balance_tokens", *balance}});
}

HttpResponse AiRoutes::topup(std::string_view query) {
  // Unauthenticated, so only the query supplies the device; the pack is cut to kMaxShortField
  // bytes.
  const std::string device = proto::normalizeDeviceId(queryParam(query, "device_id"));
  std::string pack = queryParam(query, "pack");
  if (pack.size() > kMaxShortField) pack.resize(kMaxShortField);
  std::optional<int64_t> balance;
  // The balance stays empty for a malformed or unregistered ID, and the page is still rendered.
  if (isDeviceId(device)) {
    auto exists = store_.deviceExists(device);
    if (!exists) return internalError(exists.error());
    if (*exists) {
      auto b = credits_.balance(device);
      if (!b) return internalError(b.error());
      balance = *b;
    }
  }
  // The page is told whether credits are unlimited and where to send people to pay.
  return topupPage(device, pack, balance, !credits_.metered(), cfg_.ai.topupUrl);
}

}  // namespace velmor::server::ai
