// The answer stream's reader: which lines count, what each chunk becomes, and where it stops.
#include <gtest/gtest.h>

#include "app/internal/assistant/stream_parser.h"

namespace velmor::assistant {
namespace {

using nlohmann::json;

// Events as "kind payload" texts, fed in pieces of `step` bytes to catch lines split across reads.
std::vector<std::string> run(const std::string& body, size_t step = 7, bool* over = nullptr) {
  // feed() returns false once the stream is over. finish() is called only if it never did, and
  // over reports that early end.
  StreamParser p;
  std::vector<StreamEvent> events;
  bool more = true;
  for (size_t i = 0; i < body.size() && more; i += step)
    more = p.feed(std::string_view(body).substr(i, step), events);
  if (more) p.finish(events);
  if (over) *over = !more;
  std::vector<std::string> out;
  for (const auto& e : events) {
    const char* kind = e.kind == StreamEvent::Kind::kChunk   ? "chunk "
                       : e.kind == StreamEvent::Kind::kFinal ? "final "
                                                             : "error ";
    out.push_back(kind + e.payload.dump());
  }
  return out;
}

TEST(StreamParser, OnlyDataLinesWithTheSpaceCountEachOnItsOwn) {
  // Only lines starting with "data: ", space included, are read. Comments, event and id lines,
  // "data:" with no space, non-JSON, a non-string partial_text and an empty object all yield
  // nothing. A trailing \r is tolerated.
  const std::string body =
      ": comment\n"
      "event: message\n"
      "id: 7\n"
      "data:{\"partial_text\":\"no space\"}\n"
      "data: {\"partial_text\":\"Hel\"}\r\n"
      "\n"
      "data: not json\n"
      "data: {\"partial_text\":5}\n"
      "data: {}\n"
      "data: {\"partial_text\":\"Hello\"}\n";
  EXPECT_EQ(run(body),
            (std::vector<std::string>{R"(chunk {"partialText":"Hel"})", R"(chunk {"partialText":"Hello"})"}));
  // Feeding one byte at a time and all at once must give the same events.
  EXPECT_EQ(run(body, 1), run(body, 4096));
}

TEST(StreamParser, AFinalChunkCarriesAllTenMembersAndEndsTheStream) {
  bool over = false;
  // The line after the final one is never read.
  auto events = run("data: {\"is_final\":true}\ndata: {\"partial_text\":\"late\"}\n", 5, &over);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(over);
  // A final with no other members gets default values: empty strings, false flags and null
  // annotations.
  const json expected{{"content", ""},          {"annotatedScreenshotURL", ""},
                      {"annotations", nullptr}, {"requestScreenshot", false},
                      {"screenshotPrompt", ""}, {"requestCommand", false},
                      {"commandToRun", ""},     {"commandShell", ""},
                      {"commandReason", ""}};
  EXPECT_EQ(events[0], "final " + expected.dump());

  // Snake-case members become camelCase, and annotations pass through unchanged.
  events = run(R"(data: {"is_final":true,"content":"Run it","request_command":true,"command_to_run":"ls",)"
               R"("command_shell":"bash","command_reason":"see files","annotations":[{"x":1}]})"
               "\n");
  ASSERT_EQ(events.size(), 1u);
  const json got = json::parse(events[0].substr(6));
  EXPECT_EQ(got["commandToRun"], "ls");
  EXPECT_EQ(got["requestCommand"], true);
  EXPECT_EQ(got["annotations"], json::parse(R"([{"x":1}])"));
}

TEST(StreamParser, AnErrorWinsOverFinalAndEndsTheStream) {
  bool over = false;
  // An error member in the same object as is_final yields only the error, and the final line after
  // it is not read.
  EXPECT_EQ(
      run("data: {\"error\":\"upstream down\",\"is_final\":true}\ndata: {\"is_final\":true}\n", 3, &over),
      (std::vector<std::string>{R"(error {"error":"upstream down"})"}));
  EXPECT_TRUE(over);
}

TEST(StreamParser, ALineOverTheLimitEndsTheStreamWithAnError) {
  // The 26 bytes around the a's are the 23 before them, the 2 closing characters and the newline,
  // so the line with its newline is exactly kMaxLineBytes.
  const std::string longest = "data: {\"partial_text\":\"" + std::string(kMaxLineBytes - 26, 'a') + "\"}\n";
  ASSERT_EQ(longest.size(), kMaxLineBytes);
  EXPECT_EQ(run(longest, 1000).size(), 1u) << "exactly the limit is a line";
  bool over = false;
  // One byte more ends the stream with kLineTooLong, and the final line that follows is never
  // read.
  const std::string tooLong = "x" + longest;
  EXPECT_EQ(run(tooLong + "data: {\"is_final\":true}\n", 1000, &over),
            (std::vector<std::string>{"error {\"error\":\"" + std::string(kLineTooLong) + "\"}"}));
  EXPECT_TRUE(over);
}

TEST(StreamParser, ALastLineWithoutItsEndStillCountsAndACleanEndWithoutFinalSaysNothingMore) {
  // The unterminated last line is parsed by finish(). A stream with no final line yields only its
  // chunks.
  EXPECT_EQ(run("data: {\"partial_text\":\"a\"}\ndata: {\"is_final\":true,\"content\":\"ab\"}").size(), 2u);
  EXPECT_EQ(run("data: {\"partial_text\":\"a\"}\n"),
            (std::vector<std::string>{R"(chunk {"partialText":"a"})"}));
}

}  // namespace
}  // namespace velmor::assistant
