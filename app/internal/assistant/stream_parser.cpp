/*
 * Turns the answer stream's bytes into UI events in three steps. StreamParser::feed cuts the bytes
 * into lines, keeping an unfinished line in pending_ between calls. line keeps only "data: "
 * lines, and chunkEvent reads that line's JSON through ChunkReader. A final or error event, or a
 * line over the limit, sets done_; after that, feed and finish ignore everything.
 */
#include "app/internal/assistant/stream_parser.h"

#include "common/json_parse.h"

namespace velmor::assistant {
namespace {

using Json = nlohmann::json;

// Reads the chunk's optional members; a member of the wrong type makes the whole line unusable.
class ChunkReader {
 public:
  // Holds a reference to the chunk, so it must not outlive the Json it reads. ok_ turns false for
  // good once any member has the wrong type.
  explicit ChunkReader(const Json& chunk) : chunk_(chunk) {}

  std::string text(const char* key) {
    auto it = chunk_.find(key);
    if (it == chunk_.end() || it->is_null()) return {};
    if (!it->is_string()) {
      ok_ = false;
      return {};
    }
    return it->get<std::string>();
  }
  bool flag(const char* key) {
    auto it = chunk_.find(key);
    if (it == chunk_.end() || it->is_null()) return false;
    if (!it->is_boolean()) {
      ok_ = false;
      return false;
    }
    return it->get<bool>();
  }
  // Any type is accepted and copied as it is, with no check; a missing member becomes null in the
  // payload.
  Json any(const char* key) {
    auto it = chunk_.find(key);
    return it == chunk_.end() ? Json(nullptr) : *it;
  }
  bool ok() const { return ok_; }

 private:
  const Json& chunk_;
  bool ok_ = true;
};

}  // namespace

// Every member is read before ok() is checked, so a wrong type even in a member the chosen event
// does not use drops the whole line. For example, {"partial_text":"hi","is_final":"yes"} gives
// nothing. Precedence is error, then is_final, then partial_text; a line with none of them is
// skipped.
std::optional<StreamEvent> chunkEvent(std::string_view text) {
  const Json chunk = json::parseLimited(text);
  if (chunk.is_discarded() || !chunk.is_object()) return std::nullopt;
  ChunkReader r(chunk);
  const std::string error = r.text("error");
  const bool isFinal = r.flag("is_final");
  const std::string partial = r.text("partial_text");
  Json final{{"content", r.text("content")},
             {"annotatedScreenshotURL", r.text("annotated_screenshot_url")},
             {"annotations", r.any("annotations")},
             {"requestScreenshot", r.flag("request_screenshot")},
             {"screenshotPrompt", r.text("screenshot_prompt")},
             {"requestCommand", r.flag("request_command")},
             {"commandToRun", r.text("command_to_run")},
             {"commandShell", r.text("command_shell")},
             {"commandReason", r.text("command_reason")}};
  if (!r.ok()) return std::nullopt;
  if (!error.empty()) return StreamEvent{StreamEvent::Kind::kError, Json{{"error", error}}};
  if (isFinal) return StreamEvent{StreamEvent::Kind::kFinal, std::move(final)};
  if (!partial.empty()) return StreamEvent{StreamEvent::Kind::kChunk, Json{{"partialText", partial}}};
  return std::nullopt;
}

bool StreamParser::feed(std::string_view bytes, std::vector<StreamEvent>& out) {
  while (!done_ && !bytes.empty()) {
    const auto nl = bytes.find('\n');
    // Traced with the 65536-byte limit: 65000 pending bytes plus a 535-byte piece and its newline
    // make 65536 and pass. One byte more ends the stream with kLineTooLong.
    const std::string_view piece = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl);
    // The limit counts the line end too.
    if (pending_.size() + piece.size() + (nl == std::string_view::npos ? 0 : 1) > kMaxLineBytes) {
      out.push_back({StreamEvent::Kind::kError, Json{{"error", std::string(kLineTooLong)}}});
      done_ = true;
      break;
    }
    pending_.append(piece);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    // Moved out before line() runs, so pending_ starts empty for the bytes that follow.
    std::string full = std::move(pending_);
    pending_.clear();
    line(full, out);
  }
  return !done_;
}

void StreamParser::finish(std::vector<StreamEvent>& out) {
  if (done_ || pending_.empty()) return;
  std::string last = std::move(pending_);
  pending_.clear();
  line(last, out);
}

void StreamParser::line(std::string_view text, std::vector<StreamEvent>& out) {
  // A CRLF line end leaves its '\r' behind after the split on '\n'.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  constexpr std::string_view kData = "data: ";
  if (!text.starts_with(kData)) return;
  auto event = chunkEvent(text.substr(kData.size()));
  if (!event) return;
  // Any event but a chunk ends the stream; feed's loop then stops and drops the rest of the bytes
  // it was given.
  if (event->kind != StreamEvent::Kind::kChunk) done_ = true;
  out.push_back(std::move(*event));
}

}  // namespace velmor::assistant
