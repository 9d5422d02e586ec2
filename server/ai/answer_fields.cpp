#include "server/ai/answer_fields.h"

#include <cctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace velmor::server::ai {
namespace {

constexpr std::string_view kOpen = "```json";
constexpr std::string_view kClose = "```";
constexpr const char* kFieldNames[] = {"request_screenshot", "screenshot_prompt", "request_command",
                                       "command_to_run",     "command_shell",     "command_reason"};

bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Models write the language tag in either case.
size_t findOpen(std::string_view text, size_t from) {
  for (size_t p = text.find(kClose, from); p != std::string_view::npos; p = text.find(kClose, p + 1)) {
    if (p + kOpen.size() > text.size()) return std::string_view::npos;
    bool match = true;
    for (size_t i = kClose.size(); i < kOpen.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(text[p + i])) != kOpen[i]) match = false;
    }
    // "```jsonc" or "```json5" is some other language.
    const size_t after = p + kOpen.size();
    if (match && (after == text.size() || !std::isalnum(static_cast<unsigned char>(text[after])))) return p;
  }
  return std::string_view::npos;
}

struct Block {
  size_t open = 0;        // where the opening fence starts
  size_t end = 0;         // just after the closing fence, or npos while it is unclosed
  nlohmann::json fields;  // discarded unless the block holds fields
};

std::optional<nlohmann::json> readFields(std::string_view body) {
  nlohmann::json j = velmor::json::parseLimited(trim(body));
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (const char* name : kFieldNames) {
    if (j.contains(name)) return j;
  }
  return std::nullopt;
}

// The next block from `from`: closed ones with their fields read, or the unclosed one at the end.
std::optional<Block> nextBlock(std::string_view text, size_t from) {
  const size_t open = findOpen(text, from);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t bodyStart = open + kOpen.size();
  const size_t close = text.find(kClose, bodyStart);
  if (close == std::string_view::npos) return Block{open, std::string_view::npos, nlohmann::json()};
  auto fields = readFields(text.substr(bodyStart, close - bodyStart));
  return Block{open, close + kClose.size(),
               fields ? std::move(*fields) : nlohmann::json(nlohmann::json::value_t::discarded)};
}

bool flag(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_string() && it->get_ref<const std::string&>() == "true";
}

std::string text(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string visibleText(std::string_view partial) {
  size_t from = 0;
  while (auto b = nextBlock(partial, from)) {
    if (b->end == std::string_view::npos || !b->fields.is_discarded()) {
      // Not trimmed: a text that shrank would look like a different answer.
      return std::string(partial.substr(0, b->open));
    }
    from = b->end;
  }
  // A fence still arriving at the start of the last line ("`", "``", "```js") is hidden until it shows
  // what it is; inline code ("`ls`") and the closing fence of another language's block are left alone.
  const size_t nl = partial.rfind('\n');
  const size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
  const std::string_view tail = partial.substr(lineStart);
  if (lineStart >= from && !tail.empty() && tail.size() < kOpen.size()) {
    bool prefix = true;
    for (size_t i = 0; i < tail.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != kOpen[i]) prefix = false;
    }
    size_t fences = 0;
    for (size_t p = partial.find(kClose, from); p < lineStart; p = partial.find(kClose, p + kClose.size()))
      ++fences;
    if (prefix && fences % 2 == 0) return std::string(partial.substr(0, lineStart));
  }
  return std::string(partial);
}

ParsedAnswer parseAnswer(std::string_view answer, std::string_view defaultShell) {
  std::optional<Block> last;
  size_t from = 0;
  while (auto b = nextBlock(answer, from)) {
    if (b->end == std::string_view::npos) break;
    from = b->end;
    if (!b->fields.is_discarded()) last = std::move(b);
  }
  ParsedAnswer out;
  if (!last) {
    out.content = std::string(trim(answer));
    return out;
  }
  const std::string joined =
      std::string(trimEnd(answer.substr(0, last->open))) + std::string(answer.substr(last->end));
  out.content = std::string(trim(joined));
  const nlohmann::json& j = last->fields;
  out.fields.requestScreenshot = flag(j, "request_screenshot");
  out.fields.screenshotPrompt = text(j, "screenshot_prompt");
  out.fields.requestCommand = flag(j, "request_command");
  out.fields.commandToRun = text(j, "command_to_run");
  out.fields.commandShell = text(j, "command_shell");
  out.fields.commandReason = text(j, "command_reason");
  if (out.fields.requestCommand && out.fields.commandShell.empty()) out.fields.commandShell = defaultShell;
  return out;
}

}  // namespace velmor::server::ai
