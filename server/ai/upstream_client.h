// The assistant service's client: one streaming chat-completions request over libcurl, run on the
// calling thread (a thread of the answer streams, never a network thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "server/ai/ai_config.h"

namespace velmor::server::ai {

struct UpstreamAnswer {
  std::string text;
  std::optional<int64_t> totalTokens;  // as the service counted them, when it did
};

class UpstreamClient {
 public:
  explicit UpstreamClient(const AiConfig& cfg);

  // Called with the whole answer so far each time it grows; false stops the request.
  using OnText = std::function<bool(const std::string& soFar)>;
  // Asked about once a second and whenever data arrives; true stops the request.
  using Stopped = std::function<bool()>;

  // Posts `body` to {AI_UPSTREAM_URL}/chat/completions and reads the answer. Blocks for at most the
  // configured time for a whole answer, and fails sooner when the service sends nothing for the idle
  // time. Errors are texts for the person waiting on the answer.
  Result<UpstreamAnswer> complete(const std::string& body, const OnText& onText,
                                  const Stopped& stopped) const;

 private:
  const AiConfig& cfg_;
};

}  // namespace velmor::server::ai
