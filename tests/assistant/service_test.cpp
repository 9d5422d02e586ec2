// The assistant's requests and the stream task against answers our server gives rarely or never
// (a 404 balance, a 500 stream, a body without a final chunk), from a small loopback responder.
#include <gtest/gtest.h>

#include <mutex>

#include "app/internal/assistant/service.h"
#include "tests/support/http_responder.h"

namespace velmor::assistant {
namespace {

using nlohmann::json;
using test::HttpResponder;
using test::RecordedRequest;
using test::Reply;

// Collects emitted events under a lock, since emit() may be called from the stream task's thread.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  EmitEvent emit() {
    return [this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, payload);
    };
  }
};

TEST(AssistantService, RequestsCarryTheDeviceTokenAndTheirBodies) {
  // Session creation answers 201 with a balance of 2500; every other request gets the same 202
  // message reply.
  HttpResponder server([](const RecordedRequest& r) {
    if (r.target == "/api/ai/sessions")
      return Reply{201, R"({"id":"s1","credits_balance":2500,"credit_source":"device"})"};
    return Reply{202, R"({"message_id":"m1","stream_url":"/api/ai/streams/m1"})"};
  });
  const ServerAccess access{server.url(), "dev-token"};
  // As the body checked below shows, the fourth field is the credit source and the fifth the
  // system context.
  auto session = createSession(access, {"linux", "0.41.2", "ru", "auto", "Ubuntu"}, {});
  ASSERT_TRUE(session) << session.error().text;
  EXPECT_EQ(session->sessionId, "s1");
  EXPECT_EQ(session->balanceRubles, 2.5);
  auto sent = sendMessage(access, "s1", "help", "", {});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->streamUrl, "/api/ai/streams/m1");
  // A non-empty base64 screenshot is sent as a jpeg object, checked below.
  ASSERT_TRUE(sendMessage(access, "s1", "look", "QUJD", {}));

  const auto reqs = server.requests();
  EXPECT_EQ(json::parse(reqs[0].body), (json{{"os", "linux"},
                                             {"app_version", "0.41.2"},
                                             {"locale", "ru"},
                                             {"system_context", "Ubuntu"},
                                             {"credit_source", "auto"}}));
  EXPECT_NE(reqs[0].headers.find("Bearer dev-token"), std::string::npos);
  EXPECT_EQ(reqs[1].target, "/api/ai/sessions/s1/message");
  EXPECT_EQ(json::parse(reqs[1].body), (json{{"text", "help"}})) << "no screenshot member without one";
  EXPECT_EQ(json::parse(reqs[2].body)["screenshot"], (json{{"mime", "image/jpeg"}, {"base64", "QUJD"}}));
}

TEST(AssistantService, RefusalsSayWhy) {
  // For each status and body, the expected error text of createSession, sendMessage and credits.
  // The send path reports a 402's code, while the create path reports only the status. A 503 with
  // a code gives the code for all three, and a 200 whose body is not an object gives a decode
  // error.
  const struct {
    int status;
    const char* body;
    const char* create;
    const char* send;
    const char* credits;
  } cases[] = {
      {402, R"({"error":{"code":"no_credits"}})", "server error 402", "no_credits: 402",
       "credits: server returned 402"},
      {500, "boom", "server error 500", "server error 500: boom", "credits: server returned 500"},
      {503, R"({"error":{"code":"ai_not_configured","message":"no"}})", "ai_not_configured: 503",
       "ai_not_configured: 503", "ai_not_configured: 503"},
      {200, "[1]", "decode response: the answer is not a JSON object",
       "decode response: the answer is not a JSON object", "decode credits: the answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    // A fresh responder per case, capturing the case by reference for its lifetime.
    HttpResponder server([&](const RecordedRequest&) { return Reply{c.status, c.body}; });
    const ServerAccess access{server.url(), "t"};
    EXPECT_EQ(createSession(access, {}, {}).error().text, c.create) << c.status;
    EXPECT_EQ(sendMessage(access, "s1", "x", "", {}).error().text, c.send) << c.status;
    EXPECT_EQ(credits(access, {}).error().text, c.credits) << c.status;
  }
  // A 404 for the balance counts as zero credits, not as an error.
  HttpResponder none([](const RecordedRequest&) { return Reply{404, ""}; });
  auto zero = credits({none.url(), "t"}, {});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->balanceRubles, 0);
}

TEST(AssistantService, TheStreamBecomesEventsForItsMessage) {
  HttpResponder server([](const RecordedRequest& r) {
    if (r.target == "/api/ai/streams/ok") {
      // The "event: message" line is ignored, so this body yields three events: chunk "Hi", chunk
      // "Hi there", then final.
      return Reply{
          200,
          "event: message\ndata: {\"partial_text\":\"Hi\"}\n\ndata: {\"partial_text\":\"Hi there\"}\n\n"
          "data: {\"is_final\":true,\"content\":\"Hi there.\"}\n\n",
          "text/event-stream"};
    }
    if (r.target == "/api/ai/streams/unfinished")
      return Reply{200, "data: {\"partial_text\":\"Hi\"}\n", "text/event-stream"};
    return Reply{500, "nope"};
  });
  const ServerAccess access{server.url(), "t"};
  Recorder rec;
  streamResponse(access, "m1", "/api/ai/streams/ok", rec.emit(), {});
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0],
            (std::pair<std::string, json>{"ai:chunk", {{"messageID", "m1"}, {"partialText", "Hi"}}}));
  EXPECT_EQ(rec.events[2].first, "ai:final");
  EXPECT_EQ(rec.events[2].second["content"], "Hi there.");
  EXPECT_EQ(rec.events[2].second["messageID"], "m1");
  const auto req = server.requests().at(0);
  // The stream request asks for an event stream and no caching.
  EXPECT_NE(req.headers.find("text/event-stream"), std::string::npos);
  EXPECT_NE(req.headers.find("no-cache"), std::string::npos);

  rec.events.clear();
  // The body stops after one chunk with no final line, so only that chunk is emitted.
  streamResponse(access, "m2", "/api/ai/streams/unfinished", rec.emit(), {});
  EXPECT_EQ(rec.events.size(), 1u) << "a clean end without a final chunk adds nothing";

  rec.events.clear();
  // A 500 for the stream becomes a single ai:error naming the message and the status.
  streamResponse(access, "m3", "/api/ai/streams/gone", rec.emit(), {});
  EXPECT_EQ(rec.events, (std::vector<std::pair<std::string, json>>{
                            {"ai:error", {{"messageID", "m3"}, {"error", "stream error 500"}}}}));
}

TEST(AssistantService, TheTopUpPageNamesTheDevice) {
  // Query values are percent-encoded, and an empty pack adds no pack parameter.
  EXPECT_EQ(topupUrl("http://s", "123456789", ""), "http://s/ai/topup?device_id=123456789");
  EXPECT_EQ(topupUrl("http://s", "1 2", "big&x"), "http://s/ai/topup?device_id=1%202&pack=big%26x");
}

}  // namespace
}  // namespace velmor::assistant
