// The assistant's pieces that work on text alone: the fields block of an answer, the reader of the
// service's stream, the prompt and the assistant's variables.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/ai/answer_fields.h"
#include "server/ai/prompt.h"
#include "server/ai/topup_page.h"
#include "server/ai/upstream_stream.h"
#include "server/config.h"

namespace velmor::server::ai {
namespace {

// A complete fields block that asks for "ip addr" in bash with a reason; the rows below that
// append it expect exactly those fields, and the check after the loop reads its reason.
constexpr const char* kFields =
    "```json\n{\"request_screenshot\": false, \"screenshot_prompt\": \"\", \"request_command\": true, "
    "\"command_to_run\": \"ip addr\", \"command_shell\": \"bash\", \"command_reason\": \"see the "
    "addresses\"}\n```";

// Each row pairs a raw answer with the content and fields parseAnswer must give. A block is taken
// only when it is a closed ```json fence (any case, but not jsonc) holding valid JSON with at
// least one of the known field names. It is cut out and the text on either side is joined, so
// "Look.\n" + block + "\nThen tell me." becomes "Look.\nThen tell me.". Surrounding whitespace is
// trimmed, and any other block stays in the content word for word.
TEST(AnswerFieldsTest, FinalAnswerLosesItsLastFieldsBlock) {
  // Only the fields the rows vary are listed; commandReason is checked once, after the loop.
  struct Case {
    const char* name;
    std::string answer;
    std::string content;
    bool requestCommand;
    std::string command;
    std::string shell;
    bool requestScreenshot;
  };
  // Among these rows, "the last fields block wins" keeps the earlier screenshot block in the
  // content and takes only the later command block's fields, so requestScreenshot stays false.
  const Case cases[] = {
      {"prose only", "  Restart the router.\n", "Restart the router.", false, "", "", false},
      {"fields at the end", std::string("Let us look.\n\n") + kFields, "Let us look.", true, "ip addr",
       "bash", false},
      {"text after the block stays", std::string("Look.\n") + kFields + "\nThen tell me.",
       "Look.\nThen tell me.", true, "ip addr", "bash", false},
      {"upper-case tag",
       "See.\n```JSON\n{\"request_screenshot\": true, \"screenshot_prompt\": \"the error\"}\n```", "See.",
       false, "", "", true},
      {"no shell takes the session's",
       "Run it.\n```json\n{\"request_command\": true, \"command_to_run\": \"dir\"}\n```", "Run it.", true,
       "dir", "powershell", false},
      {"broken JSON stays in the content", "Hm.\n```json\n{\"request_command\": tru\n```",
       "Hm.\n```json\n{\"request_command\": tru\n```", false, "", "", false},
      {"JSON without our fields is the model quoting", "Config:\n```json\n{\"port\": 8080}\n```",
       "Config:\n```json\n{\"port\": 8080}\n```", false, "", "", false},
      {"the last fields block wins",
       "A\n```json\n{\"request_screenshot\": true}\n```\nB\n```json\n{\"request_command\": true, "
       "\"command_to_run\": "
       "\"uptime\", \"command_shell\": \"bash\"}\n```",
       "A\n```json\n{\"request_screenshot\": true}\n```\nB", true, "uptime", "bash", false},
      {"unclosed block stays", "Wait\n```json\n{\"request_command\": true",
       "Wait\n```json\n{\"request_command\": true", false, "", "", false},
      {"jsonc is another language", "X\n```jsonc\n{\"request_command\": true}\n```",
       "X\n```jsonc\n{\"request_command\": true}\n```", false, "", "", false},
      {"string booleans are read", "Y\n```json\n{\"request_screenshot\": \"true\"}\n```", "Y", false, "", "",
       true},
  };
  for (const auto& c : cases) {
    // The second argument is the session's shell: the "no shell takes the session's" row gives no
    // command_shell and expects "powershell" from here.
    const ParsedAnswer a = parseAnswer(c.answer, "powershell");
    EXPECT_EQ(a.content, c.content) << c.name;
    EXPECT_EQ(a.fields.requestCommand, c.requestCommand) << c.name;
    EXPECT_EQ(a.fields.commandToRun, c.command) << c.name;
    EXPECT_EQ(a.fields.commandShell, c.shell) << c.name;
    EXPECT_EQ(a.fields.requestScreenshot, c.requestScreenshot) << c.name;
  }
  // The block names bash itself, so the "bash" passed here has no effect on the shell, and the
  // reason is read as written.
  const ParsedAnswer full = parseAnswer(std::string("x ") + kFields, "bash");
  EXPECT_EQ(full.fields.commandReason, "see the addresses");
}

// visibleText is the text of a partial answer that may still be shown while it streams. From any
// start of a ```json fence at the beginning of a line, even a lone backtick as in "Almost\n`", the
// rest is held back, because it may grow into a fields block. Inline backticks ("Use `ls`"), a
// closed block without known fields and fences of other languages are shown as they are.
TEST(AnswerFieldsTest, GrowingAnswerHidesTheBlockFromItsFence) {
  // Keyed by the partial answer, so the order of the checks does not matter.
  const std::map<std::string, std::string> cases = {
      {"Plain text", "Plain text"},
      {"Use `ls`", "Use `ls`"},
      {"Almost\n`", "Almost\n"},
      {"Almost\n``", "Almost\n"},
      {"Almost\n```j", "Almost\n"},
      {"Almost\n```json", "Almost\n"},
      {"Almost\n```json\n{\"request_", "Almost\n"},
      {std::string("Done\n") + kFields, "Done\n"},
      {"Quote:\n```json\n{\"port\": 1}\n```\nmore", "Quote:\n```json\n{\"port\": 1}\n```\nmore"},
      {"Quote:\n```json\n{\"port\": 1}\n```\nthen\n```json\n{",
       "Quote:\n```json\n{\"port\": 1}\n```\nthen\n"},
      {"```json\n{", ""},
      {"Bash:\n```bash\nls\n```", "Bash:\n```bash\nls\n```"},
  };
  for (const auto& [partial, want] : cases) EXPECT_EQ(visibleText(partial), want) << partial;
}

// One event of the service's stream carrying a piece of text, e.g. delta("Hel") gives the line
// data: {"choices":[{"delta":{"content":"Hel"}}]} followed by a blank line.
std::string delta(const std::string& text) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// Feeds `body` in pieces of `step` bytes; returns the error of feed or finish, if any.
std::optional<std::string> readAll(UpstreamStreamReader& r, const std::string& body, size_t step) {
  // substr clamps the last piece, so a body of 10 bytes with step 7 is fed as 7 and then 3. A step
  // of zero would never advance i.
  for (size_t i = 0; i < body.size(); i += step) {
    // Feeding stops at the first error, and finish is not called after it.
    if (auto st = r.feed(std::string_view(body).substr(i, step)); !st) return st.error().text;
  }
  // finish is where a stream that stopped before its end reports that it was cut off.
  if (auto st = r.finish(); !st) return st.error().text;
  return std::nullopt;
}

// The body mixes what a reader must skip or accept: a ": keep-alive" comment, event: and id:
// lines, CRLF line ends, "data:" with no space, a multi-byte word, a usage chunk with empty
// choices, and a garbage event after [DONE] that must be ignored.
TEST(UpstreamStreamReaderTest, ReadsTextAndUsageInPiecesOfAnySize) {
  const std::string body = ": keep-alive\n\nevent: message\n" + delta("Hel") + "id: 3\r\n" + delta("lo, ") +
                           "data:" + nlohmann::json{{"choices", {{{"delta", {{"content", "мир"}}}}}}}.dump() +
                           "\r\n\r\n" + "data: {\"choices\":[],\"usage\":{\"total_tokens\":42}}\n\n" +
                           "data: [DONE]\n\ndata: {garbage after the end}\n";
  // Steps of 1, 2 and 7 split line ends, the "data:" prefix and the bytes of a single Cyrillic
  // letter across feeds; the last step feeds the whole body at once.
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, body.size()}) {
    UpstreamStreamReader r;
    EXPECT_EQ(readAll(r, body, step), std::nullopt) << step;
    EXPECT_EQ(r.text(), "Hello, мир") << step;
    // The count comes from the usage chunk, whose choices array is empty.
    EXPECT_EQ(r.totalTokens(), 42) << step;
    EXPECT_TRUE(r.done());
  }
}

TEST(UpstreamStreamReaderTest, RefusesWhatIsNotAWholeAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> error;  // a part of the text
  };
  // The prefix "data: " makes this line exceed kMaxLine even though its payload is exactly
  // kMaxLine bytes.
  const std::string longLine = "data: " + std::string(UpstreamStreamReader::kMaxLine, 'x') + "\n";
  // The two deltas add up to one byte of text more than kMaxAnswer.
  const std::string tooMuch = delta(std::string(UpstreamStreamReader::kMaxAnswer, 'a')) + delta("b");
  // The first two rows must succeed: a finish_reason counts as an end without [DONE], and a last
  // line without a newline is still read when finish is called.
  const Case cases[] = {
      {"finish reason without DONE",
       delta("a") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n", std::nullopt},
      {"last line without its line end", delta("a") + "data: [DONE]", std::nullopt},
      {"cut mid-answer", delta("a") + delta("b"), "before finishing"},
      {"empty body", "", "before finishing"},
      {"not JSON", delta("a") + "data: {nope\n", "not JSON"},
      {"error object", delta("a") + "data: {\"error\":{\"message\":\"overloaded\"}}\n", "overloaded"},
      {"line over the limit", longLine, "line over"},
      {"answer over the limit", tooMuch, "longer than"},
  };
  for (const auto& c : cases) {
    UpstreamStreamReader r;
    // This step compares only whether an error occurred; the text is checked below.
    EXPECT_EQ(readAll(r, c.body, 4096).has_value(), c.error.has_value()) << c.name;
    if (c.error) {
      // With an empty body only finish runs. The reader must report its earlier failure again, so
      // the checked text comes from this second call.
      const auto got = readAll(r, "", 1);
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_NE(got->find(*c.error), std::string::npos) << c.name << ": " << *got;
    }
  }
}

// The history flag set on "hi" marks a past message that carried a screenshot. In the prompt that
// message gets a note in place of the image, as the check on m[1] shows.
TEST(PromptTest, CarriesContextHistoryAndTheScreenshotAsTheModelTakesIt) {
  PromptInput in{"windows",
                 "ru",
                 "Windows 11, 16 GB",
                 {{"user", "hi", true}, {"assistant", "hello", false}},
                 "what now?",
                 "image/jpeg",
                 "QUJD"};
  AiConfig cfg;
  cfg.model = "m1";
  // The same input is built twice, once for a model that takes images and once for one that does
  // not.
  for (bool vision : {false, true}) {
    cfg.vision = vision;
    const nlohmann::json body = nlohmann::json::parse(buildRequest(cfg, in).json);
    EXPECT_EQ(body["model"], "m1");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"]["include_usage"], true);
    const auto& m = body["messages"];
    // One system message, the two history entries, and the current question last.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0]["role"], "system");
    const std::string system = m[0]["content"];
    EXPECT_NE(system.find("Windows 11, 16 GB"), std::string::npos);
    // The shell named here is the one shellFor gives for "windows".
    EXPECT_NE(system.find("powershell"), std::string::npos);
    // The system prompt shows the fields block format that parseAnswer later reads.
    EXPECT_NE(system.find("```json"), std::string::npos);
    EXPECT_NE(m[1]["content"].get<std::string>().find("screenshot was attached"), std::string::npos);
    // A history entry without the flag becomes a plain role and content object with no other keys.
    EXPECT_EQ(m[2], (nlohmann::json{{"role", "assistant"}, {"content", "hello"}}));
    // With vision the current message is a list of parts, text first, then an image_url part whose
    // data URL is built from the MIME type and the base64 data.
    if (vision) {
      EXPECT_EQ(m[3]["content"][0]["text"], "what now?");
      EXPECT_EQ(m[3]["content"][1]["image_url"]["url"], "data:image/jpeg;base64,QUJD");
    } else {
      const std::string text = m[3]["content"];
      EXPECT_TRUE(text.starts_with("what now?"));
      EXPECT_NE(text.find("cannot see images"), std::string::npos);
      EXPECT_EQ(text.find("QUJD"), std::string::npos);
    }
  }
  EXPECT_EQ(shellFor("linux"), "bash");
  // "Windows" with a capital letter also maps to powershell.
  EXPECT_EQ(shellFor("Windows"), "powershell");
}

// trimHistory keeps the newest messages that fit a budget. A run of 100 short messages is cut to
// fewer, and "99" stays last.
TEST(PromptTest, HistoryKeepsTheNewestThatFits) {
  std::vector<PromptMessage> many;
  for (int i = 0; i < 100; ++i) many.push_back({"user", std::to_string(i), false});
  auto kept = trimHistory(many);
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), 100u);
  EXPECT_EQ(kept.back().content, "99");
  // The 200 KiB message is too big for the budget, so only the later "last" survives.
  std::vector<PromptMessage> big = {{"user", std::string(200 * 1024, 'a'), false}, {"user", "last", false}};
  kept = trimHistory(big);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].content, "last");
}

TEST(AiConfigTest, ReadsTheVariablesOrNamesTheOneAtFault) {
  // Each call serves only the names in its own copy of vars; any other name reads as unset.
  auto read = [](std::map<std::string, std::string> vars) {
    return loadConfig([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  auto plain = read({});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->ai.configured());
  // With nothing set, the assistant counts as not configured, and the durations fall back to 120
  // and 60.
  EXPECT_EQ(plain->ai.timeout.count(), 120);
  EXPECT_EQ(plain->ai.idle.count(), 60);
  auto set = read({{"AI_UPSTREAM_URL", "http://127.0.0.1:9/v1/"},
                   {"AI_CREDITS", "unlimited"},
                   {"AI_VISION", "1"},
                   {"AI_UPSTREAM_IDLE", "2"},
                   {"VELMOR_AI_MESSAGE_LIMIT", "60:3"}});
  ASSERT_TRUE(set) << set.error().text;
  // The trailing slash of the upstream URL is dropped.
  EXPECT_EQ(set->ai.upstreamUrl, "http://127.0.0.1:9/v1");
  EXPECT_TRUE(set->ai.unlimited);
  EXPECT_TRUE(set->ai.vision);
  EXPECT_EQ(set->ai.idle.count(), 2);
  // "60:3" sets the message limit; the second number becomes its burst.
  EXPECT_EQ(set->aiMessageRate.burst, 3);
  // Each map sets one variable to a value the loader must refuse, and the error text must begin
  // with that variable's name.
  const std::map<std::string, std::string> bad[] = {
      {{"AI_UPSTREAM_URL", "ftp://x"}},
      {{"AI_CREDITS", "lots"}},
      {{"AI_FREE_CREDITS", "-1"}},
      {{"AI_UPSTREAM_TIMEOUT", "0"}},
      {{"AI_UPSTREAM_IDLE", "1.5"}},
      {{"AI_VISION", "yes"}},
      {{"AI_TOPUP_URL", "javascript:alert(1)"}},
  };
  for (const auto& vars : bad) {
    auto r = read(vars);
    ASSERT_FALSE(r) << vars.begin()->first;
    EXPECT_TRUE(r.error().text.starts_with(vars.begin()->first)) << r.error().text;
  }
}

TEST(TopupPageTest, EscapesEverythingAndLinksToPaymentWithTheKeys) {
  // Every text that reaches the page is escaped. The pack name is also percent-encoded in the
  // payment link, and the link's & separators appear as &amp;. The test expects the amount 1500 to
  // be shown as ₽1.50.
  const HttpResponse r = topupPage("123456789", "<b>&\"'", 1500, false, "https://pay.example/ai?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("<b>"), std::string::npos);
  EXPECT_NE(r.body.find("₽1.50"), std::string::npos);
  EXPECT_NE(r.body.find("https://pay.example/ai?x=1&amp;device_id=123456789&amp;pack=%3Cb%3E%26%22%27"),
            std::string::npos)
      << r.body;
  // With an empty payment URL the page has no link at all.
  EXPECT_EQ(topupPage("1", "", 0, false, "").body.find("href"), std::string::npos);
  // Without an amount the page answers 404, and the device id is escaped even there.
  EXPECT_EQ(topupPage("<x>", "", std::nullopt, false, "").status, 404);
  EXPECT_EQ(topupPage("<x>", "", std::nullopt, false, "").body.find("<x>"), std::string::npos);
}

}  // namespace
}  // namespace velmor::server::ai
