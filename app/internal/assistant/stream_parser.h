// The assistant's answer stream as the server sends it (Server-Sent Events), turned into the UI's
// events. Only lines that begin "data: " count, each one a JSON chunk of its own; everything else
// (event names, ids, comments, blank lines, "data:" without the space) is ignored, as is a data line
// that is not a chunk. Pure, so that the program's reader and the fuzzer share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::assistant {

// A line may be at most this long with its line end; a longer one ends the stream with an error.
inline constexpr size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineTooLong = "stream line longer than 64 KiB";

struct StreamEvent {
  enum class Kind { kChunk, kFinal, kError };
  Kind kind = Kind::kChunk;
  // The event's members without `messageID`: {partialText}, the ten of a final answer, or {error}.
  nlohmann::json payload;
};

class StreamParser {
 public:
  // Takes the next bytes of the body; events found are appended to `out`. Returns false once the
  // stream is over (a final or error chunk, or a line over the limit); later bytes are ignored.
  bool feed(std::string_view bytes, std::vector<StreamEvent>& out);
  // The body ended cleanly: a last line without its line end still counts.
  void finish(std::vector<StreamEvent>& out);
  bool done() const { return done_; }

 private:
  void line(std::string_view text, std::vector<StreamEvent>& out);

  std::string pending_;
  bool done_ = false;
};

// One data line's chunk, or nothing when the line is to be skipped.
std::optional<StreamEvent> chunkEvent(std::string_view json);

}  // namespace velmor::assistant
