#include "app/internal/assistant/stream_parser.h"

#include "common/json_fields.h"
#include "common/json_parse.h"

namespace velmor::assistant {
namespace {

using Json = nlohmann::json;

}  // namespace

std::optional<StreamEvent> chunkEvent(std::string_view text) {
  const Json chunk = json::parseLimited(text);
  if (chunk.is_discarded() || !chunk.is_object()) return std::nullopt;
  // Every member is optional; one of the wrong type makes the whole line unusable.
  json::FieldReader r(chunk);
  std::string error, partial, content, annotatedUrl, screenshotPrompt, commandToRun, commandShell,
      commandReason;
  bool isFinal = false, requestScreenshot = false, requestCommand = false;
  r.text("error", error);
  r.boolean("is_final", isFinal);
  r.text("partial_text", partial);
  r.text("content", content);
  r.text("annotated_screenshot_url", annotatedUrl);
  r.boolean("request_screenshot", requestScreenshot);
  r.text("screenshot_prompt", screenshotPrompt);
  r.boolean("request_command", requestCommand);
  r.text("command_to_run", commandToRun);
  r.text("command_shell", commandShell);
  r.text("command_reason", commandReason);
  if (!r.ok()) return std::nullopt;
  auto annotations = chunk.find("annotations");
  Json final{{"content", content},
             {"annotatedScreenshotURL", annotatedUrl},
             {"annotations", annotations == chunk.end() ? Json(nullptr) : *annotations},
             {"requestScreenshot", requestScreenshot},
             {"screenshotPrompt", screenshotPrompt},
             {"requestCommand", requestCommand},
             {"commandToRun", commandToRun},
             {"commandShell", commandShell},
             {"commandReason", commandReason}};
  if (!error.empty()) return StreamEvent{StreamEvent::Kind::kError, Json{{"error", error}}};
  if (isFinal) return StreamEvent{StreamEvent::Kind::kFinal, std::move(final)};
  if (!partial.empty()) return StreamEvent{StreamEvent::Kind::kChunk, Json{{"partialText", partial}}};
  return std::nullopt;
}

bool StreamParser::feed(std::string_view bytes, std::vector<StreamEvent>& out) {
  while (!done_ && !bytes.empty()) {
    const auto nl = bytes.find('\n');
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
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  constexpr std::string_view kData = "data: ";
  if (!text.starts_with(kData)) return;
  auto event = chunkEvent(text.substr(kData.size()));
  if (!event) return;
  if (event->kind != StreamEvent::Kind::kChunk) done_ = true;
  out.push_back(std::move(*event));
}

}  // namespace velmor::assistant
