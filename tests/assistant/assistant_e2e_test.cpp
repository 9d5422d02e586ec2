// The assistant end to end: a real program asks a real server, whose model is a small local
// chat-completions service run by the test; answers come back to the bridge as events.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"
#include "tests/support/http_responder.h"

namespace velmor::test {
namespace {

using nlohmann::json;

// A model that streams its answer in pieces, ends with a proposal block, and reports its usage;
// "stall" never answers and "fail" is refused.
class FakeModel {
 public:
  // Each request body is stored under mu_ before answering, so bodies() can copy them from the
  // test thread while the responder handles requests. A body containing "stall" gets a 200
  // event-stream reply with no content, and one containing "fail" gets a 500.
  FakeModel()
      : http_([this](const RecordedRequest& r) {
          {
            std::lock_guard lock(mu_);
            bodies_.push_back(r.body);
          }
          const std::string body = r.body;
          if (body.find("stall") != std::string::npos) return Reply{200, "", "text/event-stream", true};
          if (body.find("fail") != std::string::npos) return Reply{500, R"({"error":"model overloaded"})"};
          std::string sse;
          // Five pieces become SSE events in chat-completions delta form. The last three split a
          // fenced json block across events, and the final content checked in the first test has
          // that block and the trailing space removed.
          for (const char* piece : {"Let me ", "check the disk. ", "\n```json\n{\"request_command\": true, ",
                                    "\"command_to_run\": \"df -h\", \"command_shell\": \"bash\", ",
                                    "\"command_reason\": \"see free space\"}\n```"}) {
            sse += "data: " + json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
          }
          // A usage event with empty choices reports 150 tokens, then [DONE] closes the stream.
          sse += "data: {\"choices\":[],\"usage\":{\"total_tokens\":150}}\n\ndata: [DONE]\n\n";
          return Reply{200, sse, "text/event-stream"};
        }) {}

  // The server is given the base with /v1 appended.
  std::string url() const { return http_.url() + "/v1"; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> bodies_;
  // Declared last, so it is built after mu_ and bodies_ and destroyed before them, while its
  // handler can still be running.
  HttpResponder http_;
};

// Calls a bridge op and returns its result. A failure is recorded without stopping the test and
// names the op and its error.
json ok(Desktop& d, const std::string& op, json args = json::array()) {
  auto r = d.bridge().call(op, std::move(args));
  EXPECT_TRUE(r.ok) << op << ": " << r.error;
  return r.result;
}

// The system_context here is what the first test later finds in the model's request.
json sessionRequest() {
  return json{{"os", "linux"},
              {"app_version", ""},
              {"locale", "en"},
              {"credit_source", ""},
              {"system_context", "Test machine, 4 GB RAM"}};
}

TEST(AssistantEndToEnd, AStreamedAnswerWithAProposalThenCreditsRunOut) {
  FakeModel model;
  // 100 free tokens and an idle limit of 2 for the upstream.
  testsupport::ServerProcess server(VELMOR_BIN_DIR, {.env = {{"AI_UPSTREAM_URL", model.url()},
                                                             {"AI_MODEL", "test-model"},
                                                             {"AI_FREE_CREDITS", "100"},
                                                             {"AI_UPSTREAM_IDLE", "2"}}});
  Desktop d(server.url());
  ASSERT_TRUE(d.waitConnected());

  EXPECT_EQ(ok(d, "GetAICredits")["balance_tokens"], 100);
  const json session = ok(d, "CreateAISession", json::array({sessionRequest()}));
  const std::string sessionId = session["session_id"];
  // 100 tokens show as 0.1 rubles, as 2500 show as 2.5 in the service test.
  EXPECT_EQ(session["balance_rubles"], 0.1);

  const json sent =
      ok(d, "SendAIMessage",
         json::array({{{"session_id", sessionId}, {"text", "my disk is full"}, {"screenshot_base64", ""}}}));
  const std::string messageId = sent["message_id"];
  // The first chunk already carries the opening piece and names the message SendAIMessage
  // returned.
  auto chunk = d.bridge().waitEvent("ai:chunk");
  ASSERT_TRUE(chunk);
  EXPECT_EQ((*chunk)["messageID"], messageId);
  EXPECT_TRUE((*chunk)["partialText"].get<std::string>().starts_with("Let me"));
  auto final = d.bridge().waitEvent("ai:final", std::chrono::seconds(30));
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["messageID"], messageId);
  EXPECT_EQ((*final)["content"], "Let me check the disk.");
  EXPECT_EQ((*final)["requestCommand"], true);
  EXPECT_EQ((*final)["commandToRun"], "df -h");
  EXPECT_EQ((*final)["commandShell"], "bash");
  EXPECT_EQ((*final)["commandReason"], "see free space");
  EXPECT_FALSE(d.bridge().sawEvent("ai:error"));

  // The model got the machine's description and the question.
  const std::string asked = model.bodies().at(0);
  EXPECT_NE(asked.find("Test machine, 4 GB RAM"), std::string::npos);
  EXPECT_NE(asked.find("my disk is full"), std::string::npos);

  // 150 tokens spent of 100: nothing left, and the next message is refused.
  EXPECT_LE(ok(d, "GetAICredits")["balance_tokens"].get<int64_t>(), 0);
  // With 150 tokens spent of 100, the balance is at most zero and the server refuses with 402,
  // which the bridge reports as "no_credits: 402".
  EXPECT_EQ(
      d.bridge()
          .call("SendAIMessage",
                json::array({{{"session_id", sessionId}, {"text", "and now?"}, {"screenshot_base64", ""}}}))
          .error,
      "no_credits: 402");
}

TEST(AssistantEndToEnd, AModelThatFailsOrStallsEndsTheAnswerWithAnError) {
  FakeModel model;
  testsupport::ServerProcess server(VELMOR_BIN_DIR, {.env = {{"AI_UPSTREAM_URL", model.url()},
                                                             {"AI_MODEL", "test-model"},
                                                             {"AI_CREDITS", "unlimited"},
                                                             {"AI_UPSTREAM_IDLE", "2"}}});
  Desktop d(server.url());
  ASSERT_TRUE(d.waitConnected());
  const std::string sessionId = ok(d, "CreateAISession", json::array({sessionRequest()}))["session_id"];
  // "fail" gets a 500 and "stall" gets an empty stream under the 2-second idle limit. Each must
  // end in ai:error for its own message within 20 seconds, and neither may produce ai:final.
  for (const char* text : {"fail", "stall"}) {
    const auto start = std::chrono::steady_clock::now();
    const json sent =
        ok(d, "SendAIMessage",
           json::array({{{"session_id", sessionId}, {"text", text}, {"screenshot_base64", ""}}}));
    auto error = d.bridge().waitEvent("ai:error", std::chrono::seconds(30));
    ASSERT_TRUE(error) << text;
    EXPECT_EQ((*error)["messageID"], sent["message_id"]) << text;
    EXPECT_FALSE((*error)["error"].get<std::string>().empty()) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << text;
  }
  EXPECT_FALSE(d.bridge().sawEvent("ai:final"));
}

TEST(AssistantEndToEnd, AServerWithoutAModelSaysSo) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop d(server.url());
  ASSERT_TRUE(d.waitConnected());
  // Without the AI settings in its environment the server answers 503, and the bridge reports that
  // as "ai_not_configured: 503".
  EXPECT_EQ(d.bridge().call("CreateAISession", json::array({sessionRequest()})).error,
            "ai_not_configured: 503");
  EXPECT_EQ(d.bridge().call("GetAICredits").error, "ai_not_configured: 503");

  // Running an approved command needs no model: it runs locally, and the output "hi" and exit code
  // 3 come back.
  const json done =
      ok(d, "ExecuteAICommand", json::array({{{"shell", "bash"}, {"command", "echo hi; exit 3"}}}));
  EXPECT_EQ(done, (json{{"output", "hi"}, {"exit_code", 3}}));
}

}  // namespace
}  // namespace velmor::test
