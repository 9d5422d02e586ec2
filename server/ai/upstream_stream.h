// Reads the streamed answer of an OpenAI-compatible chat-completions service: Server-Sent Events whose
// data lines carry {"choices":[{"delta":{"content":"..."}}]}, perhaps a last one with
// {"usage":{"total_tokens":N}}, then "data: [DONE]". Bytes go in as they arrive, in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::server::ai {

class UpstreamStreamReader {
 public:
  // Services send short lines; a longer one is not a chat-completions stream.
  static constexpr size_t kMaxLine = size_t{1} << 20;
  // An answer longer than this is a model that does not stop; it is refused rather than stored.
  static constexpr size_t kMaxAnswer = size_t{256} * 1024;

  // Takes the next bytes of the body. An error (a line that is not JSON, an error object from the
  // service, a line or an answer over its limit) ends the stream: later calls return it again.
  Status feed(std::string_view bytes);
  // At the end of the body: an error unless the service said it was done ("[DONE]" or a finish reason),
  // so a connection cut mid-answer is not taken for a whole answer.
  Status finish();

  // The answer's text so far.
  const std::string& text() const { return text_; }
  // The service's own count of the tokens of prompt and answer, when it sent one.
  std::optional<int64_t> totalTokens() const { return totalTokens_; }
  bool done() const { return done_; }

 private:
  Status line(std::string_view line);
  Status data(std::string_view payload);

  std::string pending_;  // an unfinished line
  std::string text_;
  std::optional<int64_t> totalTokens_;
  std::optional<Error> failed_;
  bool done_ = false;      // "[DONE]" seen: anything after it is ignored
  bool finished_ = false;  // a choice carried a finish reason
};

}  // namespace velmor::server::ai
