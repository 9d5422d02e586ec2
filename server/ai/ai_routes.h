// The assistant's endpoints: sessions and messages (/api/ai/...), the answer streams, the credit
// balance, the admin's top-up (/api/admin/ai/credits) and the browser's top-up page (/ai/topup).
// Handlers block on the store, so the transport runs them off its network threads; answers are
// produced by the stream's producer, on a thread of the transport's stream pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/ai/ai_store.h"
#include "server/ai/credits.h"
#include "server/ai/pending_answers.h"
#include "server/ai/upstream_client.h"
#include "server/config.h"
#include "server/device_auth.h"
#include "server/http_routes.h"
#include "server/rate_limiter.h"

namespace velmor::server::ai {

// The Base64 of a screenshot a message may carry.
inline constexpr size_t kMaxScreenshotBase64 = size_t{8} * 1024 * 1024;
inline constexpr size_t kMaxSystemContext = size_t{64} * 1024;
inline constexpr size_t kMaxMessageText = size_t{64} * 1024;

// The body limit of an assistant path, or 0 for other paths.
size_t bodyLimit(std::string_view target);
// {"error":{"code":...,"message":...}}, the assistant endpoints' form of an error.
HttpResponse errorAnswer(int status, std::string_view code, std::string_view message);

class AiRoutes {
 public:
  // Limits and the service come from `cfg`, which outlives the routes, as do `auth`, `store` and
  // `pending`, where accepted messages wait for their stream.
  AiRoutes(const Config& cfg, DeviceAuth& auth, AiStore& store, PendingAnswerStore& pending);
  ~AiRoutes();
  AiRoutes(const AiRoutes&) = delete;
  AiRoutes& operator=(const AiRoutes&) = delete;

  // The answer to a request on one of the assistant's paths; nothing for other paths. Safe from
  // several threads at once; `now` drives the rate limits.
  std::optional<HttpResponse> handle(const HttpRequest& req, std::string_view path, std::string_view query,
                                     Clock::time_point now);

  // Answers being produced now (for tests of the stream limit and for shutdown logs).
  size_t streaming() const { return streaming_.load(); }

 private:
  HttpResponse createSession(const HttpRequest& req, const std::string& device, Clock::time_point now);
  HttpResponse sendMessage(const HttpRequest& req, const std::string& device, std::string_view sessionId,
                           Clock::time_point now);
  HttpResponse openStream(const std::string& device, std::string_view messageId, Clock::time_point now);
  HttpResponse credits(const std::string& device);
  HttpResponse adminCredits(const HttpRequest& req);
  HttpResponse topup(std::string_view query);
  // The device of the request's bearer token, or the 401/500 to answer instead.
  std::variant<std::string, HttpResponse> authenticate(const HttpRequest& req) const;

  const Config& cfg_;
  DeviceAuth& auth_;
  AiStore& store_;
  Credits credits_;
  UpstreamClient upstream_;
  PendingAnswerStore& pending_;
  KeyedRateLimiter messages_;  // by device
  KeyedRateLimiter sessions_;  // by device
  std::atomic<size_t> streaming_{0};
};

}  // namespace velmor::server::ai
