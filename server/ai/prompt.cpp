/*
 * Turns a session's machine description, trimmed history and new message into the body of a
 * streaming chat-completions request. The system prompt template gets its {shell} and {locale}
 * holes filled and the machine description appended. The history follows in order, with a note in
 * place of earlier screenshots, and the new message goes last; it carries the image only when the
 * configuration says the model can see. Along the way it sums the bytes of text sent, leaving the
 * image out, and the caller uses that sum to estimate tokens.
 */
#include "server/ai/prompt.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace velmor::server::ai {
namespace {

using ojson = nlohmann::ordered_json;

// Generous for a support chat, and still well inside the context of small local models.
constexpr size_t kMaxHistoryMessages = 40;
constexpr size_t kMaxHistoryBytes = size_t{96} * 1024;

constexpr std::string_view kSystemPrompt =
    R"(You are the technical support assistant of VelmorAI Remote Desktop. You help one person solve a problem with a computer: either their own or the remote computer they are connected to. The description of that computer follows below when it is known.

Answer in plain prose, briefly and step by step, in the language the person writes in (their interface language is "{locale}"). Never invent output you have not seen.

You have two tools, and the person decides whether to use them:
- You may ask for a screenshot of the screen when seeing it would help.
- You may propose one command to run on that computer in {shell}. It runs only after the person approves it, and its output is sent back to you in the next message. Prefer commands that only read; explain anything that changes the system.

Only when you ask for a screenshot or propose a command, end your answer with exactly one fenced block like this, and write nothing after it:
```json
{"request_screenshot": false, "screenshot_prompt": "", "request_command": true, "command_to_run": "...", "command_shell": "{shell}", "command_reason": "..."}
```
"screenshot_prompt" says what the screenshot should show; "command_reason" says in one sentence why the command helps. Do not write such a block otherwise, and never more than one.)";

constexpr std::string_view kScreenshotUnseen =
    "[The person attached a screenshot, but this model cannot see images. Ask them to describe what the "
    "screen shows.]";
constexpr std::string_view kEarlierScreenshot = "[A screenshot was attached to this message.]";

std::string replaceAll(std::string s, std::string_view what, std::string_view with) {
  // Searching again past the inserted text keeps a replacement that contains the searched text
  // from being replaced again: "{shell}" replaced by "x{shell}" happens once.
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) {
    s.replace(p, what.size(), with);
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 127 valid arguments for std::tolower.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string shellFor(std::string_view os) {
  // A case-insensitive prefix test: "Windows" gives powershell, while "darwin" and an empty string
  // give bash.
  return lower(os).starts_with("win") ? "powershell" : "bash";
}

std::vector<PromptMessage> trimHistory(std::vector<PromptMessage> history) {
  size_t bytes = 0;
  size_t keep = 0;
  // Walks from the newest message back and stops at the first one that would pass the byte limit,
  // so the kept messages are always a contiguous newest tail; a newest message above 96 KiB on its
  // own leaves no history.
  for (auto it = history.rbegin(); it != history.rend() && keep < kMaxHistoryMessages; ++it) {
    if (bytes + it->content.size() > kMaxHistoryBytes) break;
    bytes += it->content.size();
    ++keep;
  }
  // Drops the oldest entries in place, leaving the kept ones oldest first.
  history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
  return history;
}

PromptBody buildRequest(const AiConfig& cfg, const PromptInput& in) {
  const std::string shell = shellFor(in.os);
  std::string system = replaceAll(std::string(kSystemPrompt), "{shell}", shell);
  system = replaceAll(std::move(system), "{locale}", in.locale.empty() ? "en" : in.locale);
  if (!in.systemContext.empty()) {
    system += "\n\nThe computer (operating system \"" + in.os + "\"):\n" + in.systemContext;
  } else {
    system += "\n\nThe computer runs \"" + in.os + "\"; nothing more is known about it.";
  }
  PromptBody out;
  // One system message: several trip up the chat templates of some local models.
  ojson messages = ojson::array({{{"role", "system"}, {"content", system}}});
  out.textBytes += system.size();
  for (const auto& m : in.history) {
    std::string content = m.content;
    if (m.screenshot) content += std::string(content.empty() ? "" : "\n\n") + std::string(kEarlierScreenshot);
    out.textBytes += content.size();
    messages.push_back({{"role", m.role}, {"content", std::move(content)}});
  }
  out.textBytes += in.text.size();
  if (in.screenshotBase64.empty()) {
    messages.push_back({{"role", "user"}, {"content", in.text}});
  } else if (cfg.vision) {
    ojson parts = ojson::array();
    if (!in.text.empty()) parts.push_back({{"type", "text"}, {"text", in.text}});
    parts.push_back(
        {{"type", "image_url"},
         {"image_url", {{"url", "data:" + in.screenshotMime + ";base64," + in.screenshotBase64}}}});
    messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
  } else {
    // Without vision the image is dropped and the model is told of it, so it asks for a
    // description instead of answering as if it had seen the screen.
    std::string content = in.text + (in.text.empty() ? "" : "\n\n") + std::string(kScreenshotUnseen);
    out.textBytes += kScreenshotUnseen.size();
    messages.push_back({{"role", "user"}, {"content", std::move(content)}});
  }
  // include_usage asks the service to report token usage in the stream; the caller charges that
  // count when it is present and the byte estimate otherwise.
  ojson body = {{"model", cfg.model},
                {"stream", true},
                {"stream_options", {{"include_usage", true}}},
                {"messages", std::move(messages)}};
  // Invalid UTF-8 in any part is replaced instead of making dump throw.
  out.json = body.dump(-1, ' ', false, ojson::error_handler_t::replace);
  return out;
}

}  // namespace velmor::server::ai
