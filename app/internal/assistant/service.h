// The assistant's requests to our server: a session, a message (whose answer is then read from its
// stream in the background), the credit balance, and the top-up page's address. Every request is
// authorised with this device's token and bound to the application's scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::assistant {

inline constexpr std::chrono::seconds kPostTimeout{15};
inline constexpr std::chrono::seconds kGetTimeout{10};
inline constexpr std::chrono::seconds kStreamTimeout{300};

struct SessionRequest {
  std::string os;
  std::string appVersion;
  std::string locale;
  std::string creditSource;
  std::string systemContext;
};
struct SessionAnswer {
  std::string sessionId;
  int64_t creditsBalance = 0;
  double balanceRubles = 0;
  std::string creditSource;
};
struct Credits {
  int64_t balanceTokens = 0;
  double balanceRubles = 0;
  double deviceBalanceRubles = 0;
};
struct MessageAnswer {
  std::string messageId;
  std::string streamUrl;
};

// Where the server and this device's token are; asked at each request.
struct ServerAccess {
  std::string baseUrl;
  std::string deviceToken;
};

// Emits one UI event: name and members (messageID included).
using EmitEvent = std::function<void(const std::string& name, const nlohmann::json& payload)>;

// Fails with "server error <status>", "decode response: <cause>", or "ai_not_configured: 503" when
// the server says it has no assistant.
Result<SessionAnswer> createSession(const ServerAccess& server, const SessionRequest& req,
                                    std::stop_token scope);
// "no_credits: 402", "server error <status>: <body>", "decode response: <cause>", "ai_not_configured: 503".
Result<MessageAnswer> sendMessage(const ServerAccess& server, const std::string& sessionId,
                                  const std::string& text, const std::string& screenshotBase64,
                                  std::stop_token scope);
// 404 is a zero balance; other statuses "credits: server returned <status>"; "decode credits: <cause>".
Result<Credits> credits(const ServerAccess& server, std::stop_token scope);

// Reads the answer's stream to its end and emits "ai:chunk", "ai:final" or "ai:error" for
// `messageId`. Returns when the stream is over, fails, passes 300 s or the scope stops.
void streamResponse(const ServerAccess& server, const std::string& messageId, const std::string& streamPath,
                    const EmitEvent& emit, std::stop_token scope);

// The server's top-up page for this device, with the pack when one is named.
std::string topupUrl(const std::string& baseUrl, const std::string& deviceId, const std::string& pack);

}  // namespace velmor::assistant
