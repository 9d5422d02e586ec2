#include "server/ai/answer_stream.h"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/random.h"
#include "server/ai/prompt.h"

namespace velmor::server::ai {
namespace {

using ojson = nlohmann::ordered_json;

// What the prompt may hold of a session's past; trimHistory cuts it to the context's size.
constexpr int64_t kHistoryRead = 64;
// A service that does not count tokens is charged about one token per four bytes of text, and this
// much for a screenshot it was shown.
constexpr int64_t kBytesPerToken = 4;
constexpr int64_t kImageTokens = 1000;
// The program reads stream lines of up to 64 KiB, and every chunk carries the whole text: an answer
// is ended at this length, and an event that would still not fit is shortened.
constexpr size_t kMaxAnswerBytes = size_t{32} * 1024;
constexpr size_t kMaxEventBytes = size_t{60} * 1024;
constexpr std::string_view kCutNote = "\n\n[…]";

// At most `max` bytes of `text`, not splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// The final event, its content shortened until the line fits (escaping can make it longer than the
// text).
std::string fittedFinal(ParsedAnswer a) {
  for (;;) {
    std::string e = finalEvent(a);
    if (e.size() <= kMaxEventBytes || a.content.empty()) return e;
    a.content = cutUtf8(a.content, a.content.size() * 3 / 4) + std::string(kCutNote);
  }
}

std::string event(const ojson& chunk) {
  return "data: " + chunk.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n\n";
}

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t estimate(size_t promptBytes, size_t answerBytes, bool image) {
  return static_cast<int64_t>((promptBytes + answerBytes) / kBytesPerToken) + (image ? kImageTokens : 0);
}

}  // namespace

std::string partialEvent(const std::string& text) {
  return event(ojson{{"partial_text", text}});
}

std::string finalEvent(const ParsedAnswer& a) {
  const AnswerFields& f = a.fields;
  return event(ojson{{"is_final", true},
                     {"content", a.content},
                     {"request_screenshot", f.requestScreenshot},
                     {"screenshot_prompt", f.screenshotPrompt},
                     {"request_command", f.requestCommand},
                     {"command_to_run", f.commandToRun},
                     {"command_shell", f.commandShell},
                     {"command_reason", f.commandReason}});
}

std::string errorEvent(const std::string& error) {
  return event(ojson{{"error", error}});
}

void produceAnswer(const AnswerDeps& deps, const PendingAnswer& job, StreamSink& sink) {
  const AiSession& s = job.session;
  auto past = deps.store.history(s.id, kHistoryRead);
  if (!past) {
    log::error("assistant history failed", {{"err", past.error().text}});
    sink.write(errorEvent("the assistant could not read this conversation, try again later"));
    return;
  }
  PromptInput in{s.os, s.locale, s.systemContext, {}, job.text, job.screenshotMime, job.screenshotBase64};
  std::vector<PromptMessage> history;
  for (auto& m : *past) {
    // The new message is stored already, when it was accepted.
    if (m.id != job.messageId) history.push_back({m.role, std::move(m.content), m.screenshot});
  }
  in.history = trimHistory(std::move(history));
  const PromptBody body = buildRequest(deps.cfg, in);
  const bool image = deps.cfg.vision && !job.screenshotBase64.empty();

  std::string shown;
  size_t produced = 0;
  std::optional<std::string> tooLong;  // the answer as far as it may go, once it went further
  auto onText = [&](const std::string& soFar) {
    produced = soFar.size();
    if (soFar.size() > kMaxAnswerBytes) {
      tooLong = cutUtf8(soFar, kMaxAnswerBytes) + std::string(kCutNote);
      return false;
    }
    std::string visible = visibleText(soFar);
    // Each chunk carries the whole text, so one a slow client has not taken yet is simply replaced.
    if (!visible.empty() && visible != shown && !sink.backlogged()) {
      std::string e = partialEvent(visible);
      if (e.size() <= kMaxEventBytes && !sink.write(std::move(e))) return false;
      shown = std::move(visible);
    }
    return sink.open();
  };
  auto stopped = [&sink] { return !sink.open(); };
  auto answer = deps.upstream.complete(body.json, onText, stopped);
  if (!answer && tooLong && sink.open()) answer = UpstreamAnswer{std::move(*tooLong), std::nullopt};

  if (!answer) {
    if (!sink.open()) {
      // The client left: what the service produced until then was still spent.
      if (produced > 0) {
        if (auto c = deps.credits.charge(s.deviceId, estimate(body.textBytes, produced, image)); !c)
          log::warn("assistant charge failed", {{"err", c.error().text}});
      }
      log::info("assistant answer abandoned", {{"message", job.messageId}});
      return;
    }
    log::warn("assistant answer failed", {{"message", job.messageId}, {"err", answer.error().text}});
    sink.write(errorEvent(answer.error().text));
    return;
  }
  const int64_t tokens = answer->totalTokens.value_or(estimate(body.textBytes, answer->text.size(), image));
  if (auto st = deps.store.addMessage(s.id, AiMessage{uuid4(), "assistant", answer->text, false, tokens},
                                      nowUnix());
      !st) {
    log::error("assistant answer not stored", {{"err", st.error().text}});
  }
  auto balance = deps.credits.charge(s.deviceId, tokens);
  if (!balance) log::error("assistant charge failed", {{"err", balance.error().text}});
  log::info("assistant answered", {{"message", job.messageId}, {"tokens", tokens}});
  sink.write(fittedFinal(parseAnswer(answer->text, shellFor(s.os))));
}

}  // namespace velmor::server::ai
