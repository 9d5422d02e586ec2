// What the assistant service is sent: our system prompt, the description of the user's machine, the
// session's history and the new message, as the body of a streaming chat-completions request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/ai/ai_config.h"

namespace velmor::server::ai {

struct PromptMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  bool screenshot = false;  // a screenshot came with it (earlier ones are not sent again)
};

struct PromptInput {
  std::string os;      // as the session gave it: "windows", "linux", "darwin"...
  std::string locale;  // the interface language
  std::string systemContext;
  std::vector<PromptMessage> history;  // oldest first, without the new message
  std::string text;                    // the new message
  std::string screenshotMime;          // empty without a screenshot
  std::string screenshotBase64;
};

struct PromptBody {
  std::string json;
  // Bytes of text in it (the screenshot left out), for estimating tokens when the service does not
  // count them.
  size_t textBytes = 0;
};

// The shell proposed commands run in on that system.
std::string shellFor(std::string_view os);

// Keeps the newest history that fits the service's context, oldest first.
std::vector<PromptMessage> trimHistory(std::vector<PromptMessage> history);

PromptBody buildRequest(const AiConfig& cfg, const PromptInput& in);

}  // namespace velmor::server::ai
