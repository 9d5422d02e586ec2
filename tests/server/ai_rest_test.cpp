// The assistant's endpoints of a real velmor-server process, answering from a fake chat-completions
// service on loopback: streamed answers, their fields, failures of the service, credits, the admin's
// top-up, the top-up page and whose sessions and streams are whose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/server/fake_upstream.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/support/server_process.h"

namespace velmor::testsupport {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::deltaEvent;
using test::doneEvent;
using test::FakeUpstream;
using test::RecordedRequest;
using test::UpstreamScript;
using test::usageEvent;

constexpr const char* kAdminToken = "admin-secret-token";

// Parses with exceptions turned off, so a body that is not JSON comes back as a discarded value
// instead of throwing; code() relies on is_object() being false for it.
json bodyOf(const HttpReply& r) {
  return json::parse(r.body, nullptr, false);
}

// Returns error.code from a JSON error body, or "<no code>" when that field is absent. When there
// is no error object at all, it returns a marker that embeds the raw body, so a failed EXPECT_EQ
// shows what the server actually sent.
std::string code(const HttpReply& r) {
  const json j = bodyOf(r);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object())
    return "<no error object: " + r.body + ">";
  return j["error"].value("code", "<no code>");
}

// Every request carries the bearer token. A body and its JSON Content-Type are added only when
// body is non-null, so json::object() still sends "{}" while the default sends nothing.
HttpReply call(const std::string& method, const std::string& url, const std::string& token,
               const json& body = nullptr) {
  std::vector<std::string> headers = {"Authorization: Bearer " + token};
  if (!body.is_null()) headers.emplace_back("Content-Type: application/json");
  return httpRequest(method, url, body.is_null() ? "" : body.dump(), headers);
}

// The last user message's text, as the service received it.
std::string lastUserText(const RecordedRequest& req) {
  // A body that is not JSON gives "". Content is either a plain string or, as with a screenshot,
  // an array of parts, in which case the first part of type "text" is returned.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return "";
  const json& m = body["messages"].back();
  if (m["content"].is_string()) return m["content"];
  for (const auto& part : m["content"]) {
    if (part["type"] == "text") return part["text"];
  }
  return "";
}

// Pairs each text's delta event with the same pause value, so {"a","b"} at 80 ms yields two pieces
// that both carry 80 ms.
std::vector<std::pair<milliseconds, std::string>> tokens(const std::vector<std::string>& texts,
                                                         milliseconds pause) {
  std::vector<std::pair<milliseconds, std::string>> out;
  for (const auto& t : texts) out.emplace_back(pause, deltaEvent(t));
  return out;
}

// The scripted service: the question names the behaviour.
UpstreamScript script(const RecordedRequest& req) {
  // The behaviour is picked by the prefix of the last user message. For example, "uncounted: and
  // now?" takes the uncounted branch, and any question without a known prefix gets the default
  // answer.
  const std::string q = lastUserText(req);
  UpstreamScript s;
  // The error test expects the server to carry this status and message through as "500: model
  // overloaded".
  if (q.starts_with("fail")) {
    s.status = 500;
    s.contentType = "application/json";
    s.pieces = {{milliseconds(0), R"({"error":{"message":"model overloaded","type":"server_error"}})"}};
  } else if (q.starts_with("garbage")) {
    // One valid delta followed by a data line that does not parse, so the failure comes after some
    // text has already been streamed.
    s.pieces = tokens({"Part"}, milliseconds(0));
    s.pieces.emplace_back(milliseconds(0), "data: {nope\n\n");
  } else if (q.starts_with("cut")) {
    // No done event is appended, so the service's stream ends after "Half an answer" without
    // finishing.
    s.pieces = tokens({"Half an ", "answer"}, milliseconds(20));
  } else if (q.starts_with("stall")) {
    // One delta and then the stall flag. The server's idle limit (1 s by default in Assistant) is
    // what has to end this answer.
    s.pieces = tokens({"Thinking"}, milliseconds(0));
    s.stall = true;
  } else if (q.starts_with("slow")) {
    // 40 ticks at 250 ms each take about 10 s in total. Each single gap is under the 1 s idle
    // limit, so only the 3 s whole-answer limit can end it.
    s.pieces = tokens(std::vector<std::string>(40, "tick "), milliseconds(250));
    s.pieces.emplace_back(milliseconds(0), doneEvent());
  } else if (q.starts_with("costly")) {
    // A reported usage of 150 is more than the 100 free credits in the credits test, which leaves
    // that device at 100 − 150 = −50.
    s.pieces = tokens({"Done."}, milliseconds(0));
    s.pieces.emplace_back(milliseconds(0), usageEvent(150));
    s.pieces.emplace_back(milliseconds(0), doneEvent());
  } else if (q.starts_with("long")) {
    // A model that does not stop, with text that grows when escaped.
    s.pieces = tokens(std::vector<std::string>(80, std::string(500, '"') + "\n"), milliseconds(0));
    // Each piece is 500 quotes plus a newline. Escaped in JSON that becomes 1000 + 2 = 1002
    // characters, so 80 pieces give about 80,160, which is over the 64 KiB line the long-answer
    // test checks against.
    s.pieces.emplace_back(milliseconds(0), doneEvent());
  } else if (q.starts_with("uncounted")) {
    // No usage: the server estimates from the bytes.
    s.pieces = tokens({"Fine."}, milliseconds(0));
    // The service never reports usage here, so the flow test checks that the charge still lands
    // between 0 and 2000 tokens.
    s.pieces.emplace_back(milliseconds(0), doneEvent());
  } else {
    // The default answer is six deltas 80 ms apart: the prose "Let me check the load." and then a
    // fenced json block. The flow test expects the block to be kept out of partial_text and turned
    // into the final event's command fields, with a usage of 1234 charged afterwards.
    s.pieces = tokens({"Let me ", "check the ", "load.\n\n", "```json\n{\"request_command\": true, ",
                       "\"command_to_run\": \"uptime\", ", "\"command_reason\": \"see the load\"}\n```"},
                      milliseconds(80));
    s.pieces.emplace_back(milliseconds(0), usageEvent(1234));
    s.pieces.emplace_back(milliseconds(0), doneEvent());
  }
  return s;
}

// Holds one read of an event stream: its status, its content type, every data line parsed (a line
// that is not JSON becomes a discarded value), and the wall time from sending the request to the
// end of the body.
struct StreamRead {
  long status = 0;
  std::string contentType;
  std::vector<json> chunks;
  std::chrono::duration<double> took{};
};

// The whole response is read before any parsing, so took covers the full answer, including any
// time spent stalled. The error test compares it with its time limits.
StreamRead readStream(const std::string& base, const std::string& token, const std::string& path) {
  const auto start = Clock::now();
  const HttpReply r =
      httpRequest("GET", base + path, "", {"Authorization: Bearer " + token, "Accept: text/event-stream"});
  // A response without a content-type header gives an empty string, which fails the starts_with
  // check cleanly.
  StreamRead out{r.status,
                 r.headers.count("content-type") ? r.headers.at("content-type") : "",
                 {},
                 Clock::now() - start};
  // A transport error is recorded as a non-fatal failure, and whatever body arrived is still
  // scanned.
  EXPECT_TRUE(r.error.empty()) << r.error;
  size_t pos = 0;
  while (pos < r.body.size()) {
    const size_t nl = r.body.find('\n', pos);
    const std::string line = r.body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A final line with no newline is still handled, because pos jumps to the end instead of past
    // npos.
    pos = nl == std::string::npos ? r.body.size() : nl + 1;
    if (line.starts_with("data: ")) out.chunks.push_back(json::parse(line.substr(6), nullptr, false));
  }
  return out;
}

// Reads a stream over a bare socket, noting when each event arrived, to see that events are sent as
// the answer grows rather than all at the end.
std::vector<std::pair<Clock::time_point, json>> timedStream(uint16_t port, const std::string& token,
                                                            const std::string& path) {
  std::vector<std::pair<Clock::time_point, json>> out;
  // Sends a minimal HTTP/1.1 request with Connection: close, so the server closing the connection
  // after the stream makes recv return 0 and ends the loop.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "connect";
    return out;
  }
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                          "\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string data;
  size_t scanned = 0;
  // The total wait is capped at 10 s. The 100 ms poll timeout only rechecks the deadline, so a
  // stalled stream returns after at most 10 s.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed the connection and a negative value means an error; either way
    // reading stops.
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Each event is a chunk of its own, so chunk sizes never split one.
    for (size_t at; (at = data.find("data: ", scanned)) != std::string::npos;) {
      const size_t end = data.find("\n\n", at);
      if (end == std::string::npos) break;
      // The timestamp is when the recv that completed this event returned, so events that arrive
      // in one read share a time.
      out.emplace_back(Clock::now(), json::parse(data.substr(at + 6, end - at - 6), nullptr, false));
      scanned = end + 2;
    }
  }
  ::close(fd);
  return out;
}

// Starts a real server pointed at the fake service, with defaults of a 1 s idle limit and a 3 s
// whole-answer limit. The second figure of the default message limit (the burst, as the credits
// test calls it) is 100, more than the number of sends any other test makes.
class Assistant {
 public:
  Assistant(FakeUpstream& upstream, std::vector<std::pair<std::string, std::string>> env,
            const std::string& databaseUrl = "") {
    ServerProcess::Options opts;
    opts.env = {{"AI_UPSTREAM_URL", upstream.url()},
                {"AI_API_KEY", "sk-test"},
                {"AI_MODEL", "test-model"},
                {"AI_UPSTREAM_IDLE", "1"},
                {"AI_UPSTREAM_TIMEOUT", "3"},
                {"VELMOR_ADMIN_TOKEN", kAdminToken},
                {"VELMOR_AI_MESSAGE_LIMIT", "600:100"}};
    for (auto& e : env) {
      // A key the caller gives replaces the default instead of appearing twice. For example, the
      // stop test's AI_UPSTREAM_IDLE "60" removes the default "1" before being appended.
      std::erase_if(opts.env, [&e](const auto& d) { return d.first == e.first; });
      opts.env.push_back(std::move(e));
    }
    // Set only for the Postgres run of the flow test.
    if (!databaseUrl.empty()) opts.env.emplace_back("DATABASE_URL", databaseUrl);
    server_ = std::make_unique<ServerProcess>(VELMOR_BIN_DIR, opts);
  }
  std::string base() const { return server_->url(); }
  uint16_t port() const { return server_->port(); }
  int stop() { return server_->stop(); }

  // Expects 201 and returns the new session's id, or "" if the reply has no id.
  std::string openSession(const TestDevice& d, const std::string& os = "linux") {
    const HttpReply r = call("POST", base() + "/api/ai/sessions", d.deviceToken,
                             {{"os", os},
                              {"app_version", "0.41.2"},
                              {"locale", "en"},
                              {"system_context", "Debian 12, 8 GB RAM, disk 91% full"},
                              {"credit_source", "auto"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return bodyOf(r).value("id", "");
  }
  HttpReply send(const TestDevice& d, const std::string& session, const json& body) {
    return call("POST", base() + "/api/ai/sessions/" + session + "/message", d.deviceToken, body);
  }
  // Sends and reads the answer's stream to its end.
  StreamRead ask(const TestDevice& d, const std::string& session, const std::string& text) {
    // When the reply has no stream_url, the path /none is read instead.
    const HttpReply r = send(d, session, {{"text", text}});
    EXPECT_EQ(r.status, 202) << r.body;
    return readStream(base(), d.deviceToken, bodyOf(r).value("stream_url", "/none"));
  }
  long long balance(const TestDevice& d) {
    const HttpReply r = call("GET", base() + "/api/ai/credits", d.deviceToken);
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = bodyOf(r);
    // Rubles must equal tokens / 1000, so 2500 tokens shows as 2.5 (the "₽2.50" on the top-up
    // page). The fallbacks differ on each side, so a reply missing both fields cannot pass by
    // comparing two equal defaults.
    EXPECT_DOUBLE_EQ(j.value("balance_rubles", -1.0), j.value("balance_tokens", 0LL) / 1000.0);
    EXPECT_DOUBLE_EQ(j.value("device_balance_rubles", -1.0), j.value("balance_rubles", -2.0));
    return j.value("balance_tokens", -1LL);
  }
  // Sends the admin token unless told otherwise; the credits test passes a wrong one to check for
  // 401.
  HttpReply grant(const std::string& deviceId, long long tokens, const std::string& token = kAdminToken) {
    return call("POST", base() + "/api/admin/ai/credits", token,
                {{"device_id", deviceId}, {"tokens", tokens}});
  }

 private:
  std::unique_ptr<ServerProcess> server_;
};

enum class Backend { kSqlite, kPostgres };
class AiFlowTest : public ::testing::TestWithParam<Backend> {};

TEST_P(AiFlowTest, AnAnswerStreamsInGrowingChunksThenEndsWithItsFieldsAndIsCharged) {
  std::string databaseUrl;
  // The Postgres run is skipped when no shared instance is available. Its tables are dropped
  // first, so the device starts from the free credits alone.
  if (GetParam() == Backend::kPostgres) {
    std::string why;
    auto* pg = PostgresInstance::shared(&why);
    if (pg == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(PostgresInstance::dropAllTables(pg->url()));
    databaseUrl = pg->url();
  }
  FakeUpstream upstream(script);
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "5000"}}, databaseUrl);
  const TestDevice d = registerTestDevice(ai.base());
  EXPECT_EQ(ai.balance(d), 5000);

  const HttpReply created = call("POST", ai.base() + "/api/ai/sessions", d.deviceToken,
                                 {{"os", "linux"},
                                  {"app_version", "0.41.2"},
                                  {"locale", "en"},
                                  {"system_context", "Debian 12, disk 91% full"},
                                  {"credit_source", "auto"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const json s = bodyOf(created);
  EXPECT_EQ(s["credits_balance"], 5000);
  // A request for "auto" resolves to the device's own credits.
  EXPECT_EQ(s["credit_source"], "device");
  const std::string session = s["id"];

  const HttpReply sent = ai.send(d, session, {{"text", "Why is my machine slow?"}});
  ASSERT_EQ(sent.status, 202) << sent.body;
  const json m = bodyOf(sent);
  // The stream's URL is derived from the message id, one stream per message.
  EXPECT_EQ(m["stream_url"], "/api/ai/streams/" + m["message_id"].get<std::string>());

  const StreamRead st = readStream(ai.base(), d.deviceToken, m["stream_url"]);
  ASSERT_EQ(st.status, 200);
  EXPECT_TRUE(st.contentType.starts_with("text/event-stream")) << st.contentType;
  // At least two partial events plus the final one.
  ASSERT_GE(st.chunks.size(), 3u);
  std::string previous;
  // Every event except the last must extend the previous text as a strict prefix. The fenced block
  // and its keys must never appear, so the server has to hold back text that might turn out to be
  // the block.
  for (size_t i = 0; i + 1 < st.chunks.size(); ++i) {
    const json& c = st.chunks[i];
    ASSERT_TRUE(c.contains("partial_text")) << c;
    const std::string text = c["partial_text"];
    EXPECT_TRUE(text.starts_with(previous)) << previous << " -> " << text;
    EXPECT_GT(text.size(), previous.size());
    EXPECT_EQ(text.find("```"), std::string::npos) << text;
    EXPECT_EQ(text.find("command_to_run"), std::string::npos) << text;
    previous = text;
  }
  const json final = st.chunks.back();
  // An exact match, so any extra field fails. command_shell is "bash" for this Linux session, and
  // the screenshot fields keep their empty defaults.
  EXPECT_EQ(final, (json{{"is_final", true},
                         {"content", "Let me check the load."},
                         {"request_screenshot", false},
                         {"screenshot_prompt", ""},
                         {"request_command", true},
                         {"command_to_run", "uptime"},
                         {"command_shell", "bash"},
                         {"command_reason", "see the load"}}));
  // Charged as the service counted.
  EXPECT_EQ(ai.balance(d), 5000 - 1234);

  // Read once only.
  EXPECT_EQ(readStream(ai.base(), d.deviceToken, m["stream_url"]).status, 404);

  // Events leave as the service's tokens arrive (80 ms apart), not together at the end.
  const HttpReply third = ai.send(d, session, {{"text", "Once more, slowly"}});
  ASSERT_EQ(third.status, 202);
  // The question has no script prefix, so this is the default answer again, with six deltas 80 ms
  // apart. If the server buffered the whole answer, the first and last events would arrive
  // together, far below 200 ms apart.
  const auto timed = timedStream(ai.port(), d.deviceToken, bodyOf(third)["stream_url"]);
  ASSERT_GE(timed.size(), 3u);
  EXPECT_TRUE(timed.front().second.contains("partial_text"));
  EXPECT_TRUE(timed.back().second.value("is_final", false));
  EXPECT_GE(timed.back().first - timed.front().first, milliseconds(200));

  // What the service was sent, and the history the next question carries.
  const StreamRead second = ai.ask(d, session, "uncounted: and now?");
  // 5000 − 1234 − 1234 = 2532: the balance after two default answers, each charged as the service
  // counted.
  const long long beforeSecond = 5000 - 1234 - 1234;
  ASSERT_FALSE(second.chunks.empty());
  EXPECT_EQ(second.chunks.back().value("content", ""), "Fine.");
  // Three questions went to the service: the first, "Once more, slowly", and the uncounted one.
  const auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_NE(reqs[0].headers.find("Authorization: Bearer sk-test"), std::string::npos);
  const json first = json::parse(reqs[0].body);
  EXPECT_EQ(first["model"], "test-model");
  EXPECT_EQ(first["stream"], true);
  EXPECT_EQ(first["stream_options"]["include_usage"], true);
  // The session's system_context reaches the first message the service receives.
  EXPECT_NE(first["messages"][0]["content"].get<std::string>().find("disk 91% full"), std::string::npos);
  const json next = json::parse(reqs[2].body)["messages"];
  // The history sent to the service is system, user, assistant, user, assistant, user. The stored
  // assistant turns keep the raw fenced block that the client never saw.
  ASSERT_EQ(next.size(), 6u) << next;
  EXPECT_EQ(next[1], (json{{"role", "user"}, {"content", "Why is my machine slow?"}}));
  EXPECT_EQ(next[2]["role"], "assistant");
  EXPECT_NE(next[2]["content"].get<std::string>().find("\"command_to_run\": \"uptime\""), std::string::npos);
  EXPECT_EQ(next[3], (json{{"role", "user"}, {"content", "Once more, slowly"}}));
  EXPECT_EQ(next[5], (json{{"role", "user"}, {"content", "uncounted: and now?"}}));
  // Without a count the charge is an estimate from the bytes, never nothing.
  const long long after = ai.balance(d);
  // The estimated charge must be more than zero and less than 2000 tokens.
  EXPECT_LT(after, beforeSecond);
  EXPECT_GT(after, beforeSecond - 2000);
}

INSTANTIATE_TEST_SUITE_P(Backends, AiFlowTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // Gives the parameterised tests readable suffixes instead of index
                           // numbers.
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

TEST(AiRestTest, ServiceFailuresEndTheStreamWithAnErrorInTime) {
  FakeUpstream upstream(script);
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "100000"}});
  const TestDevice d = registerTestDevice(ai.base());
  const std::string session = ai.openSession(d);
  // Each failing case ends the stream with an error containing a piece of text, within a time
  // measured over the whole read.
  struct Case {
    const char* question;
    const char* error;  // a part of the text
    double within;      // seconds
  };
  // Idle limit 1 s, whole answer 3 s.
  const Case cases[] = {
      {"fail please", "500: model overloaded", 2},
      {"garbage please", "not JSON", 2},
      {"cut please", "before finishing", 2},
      {"stall please", "sent nothing for 1 s", 3.5},
      {"slow please", "within 3 s", 5},
  };
  for (const auto& c : cases) {
    const StreamRead st = ai.ask(d, session, c.question);
    ASSERT_EQ(st.status, 200) << c.question;
    ASSERT_FALSE(st.chunks.empty()) << c.question;
    const json last = st.chunks.back();
    ASSERT_TRUE(last.contains("error")) << c.question << ": " << last;
    EXPECT_NE(last["error"].get<std::string>().find(c.error), std::string::npos) << last;
    // With an idle limit of 1 s, a stall must end within 3.5 s. A slow answer must end well before
    // its 10 s of ticks, under the 3 s total limit.
    EXPECT_LT(st.took.count(), c.within) << c.question;
    // A failed answer must never also claim to be final.
    for (const auto& chunk : st.chunks) EXPECT_FALSE(chunk.contains("is_final")) << c.question;
  }
  // Nothing was charged for answers that never came.
  EXPECT_EQ(ai.balance(d), 100000);
}

TEST(AiRestTest, AStoppingServerEndsAStalledAnswerPromptly) {
  FakeUpstream upstream(script);
  // With the idle limit at 60 s and the total at 120 s, neither limit can end the stall within the
  // 5 s bound; only stopping the server can.
  Assistant ai(upstream,
               {{"AI_FREE_CREDITS", "100000"}, {"AI_UPSTREAM_IDLE", "60"}, {"AI_UPSTREAM_TIMEOUT", "120"}});
  const TestDevice d = registerTestDevice(ai.base());
  const std::string session = ai.openSession(d);
  // A stalled answer whose reader stays: the server still stops promptly.
  const HttpReply sent = ai.send(d, session, {{"text", "stall please"}});
  ASSERT_EQ(sent.status, 202);
  // The reader keeps the stalled stream open. timedStream returns when the server closes the
  // connection, or after 10 s at the latest, which bounds the join below.
  std::thread reader([&] { timedStream(ai.port(), d.deviceToken, bodyOf(sent)["stream_url"]); });
  // Waits up to 100 × 20 ms = 2 s for the server to reach the service, then 200 ms more so the
  // stalled delta is already in flight before stopping.
  for (int i = 0; i < 100 && upstream.requests().empty(); ++i) std::this_thread::sleep_for(milliseconds(20));
  std::this_thread::sleep_for(milliseconds(200));
  const auto start = Clock::now();
  EXPECT_EQ(ai.stop(), 0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  reader.join();
}

TEST(AiRestTest, CreditsRunOutAndTheAdminTopsUp) {
  FakeUpstream upstream(script);
  // 100 free credits, and a message limit with a burst of 3 so the rate limit can be reached
  // within this test.
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "100"}, {"VELMOR_AI_MESSAGE_LIMIT", "60:3"}});
  const TestDevice d = registerTestDevice(ai.base());
  const std::string session = ai.openSession(d);
  // The server lets one answer overdraw: 100 − 150 = −50. It then refuses the next send with 402.
  ASSERT_FALSE(ai.ask(d, session, "costly one").chunks.empty());
  EXPECT_EQ(ai.balance(d), -50);
  const HttpReply refused = ai.send(d, session, {{"text", "more"}});
  EXPECT_EQ(refused.status, 402);
  EXPECT_EQ(code(refused), "no_credits");

  // Both a wrong token and an empty token must get 401.
  EXPECT_EQ(ai.grant(d.deviceId, 1000, "wrong-token").status, 401);
  EXPECT_EQ(call("POST", ai.base() + "/api/admin/ai/credits", "", {{"device_id", d.deviceId}, {"tokens", 1}})
                .status,
            401);
  EXPECT_EQ(ai.grant("999999999", 1000).status, 404);
  // The device id is sent with dashes after its third and sixth characters (999999999 would become
  // 999-999-999). The reply must show the id without dashes.
  const HttpReply granted =
      ai.grant(d.deviceId.substr(0, 3) + "-" + d.deviceId.substr(3, 3) + "-" + d.deviceId.substr(6), 1000);
  ASSERT_EQ(granted.status, 200) << granted.body;
  // −50 + 1000 = 950.
  EXPECT_EQ(bodyOf(granted), (json{{"device_id", d.deviceId}, {"balance_tokens", 950}}));
  EXPECT_EQ(ai.balance(d), 950);
  EXPECT_EQ(ai.send(d, session, {{"text", "uncounted"}}).status, 202);
  // The message limit (burst 3) was used by three sends: the fourth waits.
  const HttpReply limited = ai.send(d, session, {{"text", "uncounted"}});
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(code(limited), "rate_limited");
  EXPECT_TRUE(limited.headers.count("retry-after"));
}

TEST(AiRestTest, UnlimitedNeverRefusesNorCharges) {
  FakeUpstream upstream(script);
  // With unlimited credits the balance reads 1,000,000,000, and a usage of 150 does not reduce it.
  Assistant ai(upstream, {{"AI_CREDITS", "unlimited"}});
  const TestDevice d = registerTestDevice(ai.base());
  EXPECT_EQ(ai.balance(d), 1'000'000'000);
  const std::string session = ai.openSession(d);
  const StreamRead st = ai.ask(d, session, "costly one");
  ASSERT_FALSE(st.chunks.empty());
  EXPECT_EQ(st.chunks.back().value("is_final", false), true);
  EXPECT_EQ(ai.balance(d), 1'000'000'000);
  EXPECT_EQ(ai.send(d, session, {{"text", "again"}}).status, 202);

  // An answer that goes on and on is ended, and no event outgrows the program's 64 KiB line.
  const StreamRead longer = ai.ask(d, session, "long one");
  ASSERT_FALSE(longer.chunks.empty());
  // The raw answer escapes to about 80 KB, yet every event must stay under 64 KiB. The last event
  // must still be final, end with the "[…]" marker and keep more than 8 KiB, so the answer is cut
  // rather than dropped.
  for (const auto& c : longer.chunks) EXPECT_LT(c.dump().size(), 64u * 1024);
  const std::string content = longer.chunks.back().value("content", "");
  EXPECT_TRUE(longer.chunks.back().value("is_final", false));
  EXPECT_TRUE(content.ends_with("[…]"));
  EXPECT_GT(content.size(), 8u * 1024);
}

TEST(AiRestTest, WithoutAServiceEveryEndpointSaysSoAndThereIsNoAdmin) {
  // A server started without any assistant settings or admin token.
  ServerProcess server(VELMOR_BIN_DIR);
  const TestDevice d = registerTestDevice(server.url());
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/ai/sessions"},
                                                        {"GET", "/api/ai/credits"},
                                                        {"POST", "/api/ai/sessions/x/message"},
                                                        {"GET", "/api/ai/streams/x"}}) {
    const HttpReply r =
        call(method, server.url() + path, d.deviceToken, method == "POST" ? json::object() : json());
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(bodyOf(r), (json{{"error",
                                {{"code", "ai_not_configured"},
                                 {"message", "the assistant is not configured on this server"}}}}))
        << path;
  }
  // Without VELMOR_ADMIN_TOKEN the admin route answers 404 even when given the usual token.
  EXPECT_EQ(call("POST", server.url() + "/api/admin/ai/credits", kAdminToken,
                 {{"device_id", d.deviceId}, {"tokens", 5}})
                .status,
            404);
}

TEST(AiRestTest, SessionsAndStreamsAreTheirDevicesOwn) {
  FakeUpstream upstream(script);
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "100000"}});
  const TestDevice a = registerTestDevice(ai.base());
  const TestDevice b = registerTestDevice(ai.base());
  const std::string session = ai.openSession(a);
  // A token that is not valid and a request with no Authorization header both get 401.
  EXPECT_EQ(call("POST", ai.base() + "/api/ai/sessions", "not-a-token", json::object()).status, 401);
  EXPECT_EQ(httpRequest("GET", ai.base() + "/api/ai/credits").status, 401);

  // Another device's session gets the same 404 as a well-formed id that no session has.
  const HttpReply other = ai.send(b, session, {{"text", "hello"}});
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(ai.send(a, "00000000-0000-4000-8000-000000000000", {{"text", "hello"}}).status, 404);

  const HttpReply sent = ai.send(a, session, {{"text", "hello"}});
  ASSERT_EQ(sent.status, 202);
  const std::string url = bodyOf(sent)["stream_url"];
  // Another device's attempt to read the stream gets 404.
  EXPECT_EQ(readStream(ai.base(), b.deviceToken, url).status, 404);
  // The other device's attempt did not use the stream up.
  const StreamRead st = readStream(ai.base(), a.deviceToken, url);
  EXPECT_EQ(st.status, 200);
  ASSERT_FALSE(st.chunks.empty());
  EXPECT_TRUE(st.chunks.back().value("is_final", false));
}

TEST(AiRestTest, ScreenshotsReachAVisionModelAndBodiesAreBounded) {
  FakeUpstream upstream(script);
  // AI_VISION lets the screenshot reach the service as an image part.
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "100000"}, {"AI_VISION", "1"}});
  const TestDevice d = registerTestDevice(ai.base());
  const std::string session = ai.openSession(d, "windows");
  const std::string picture(6 * 1024 * 1024, 'A');
  const HttpReply sent = ai.send(
      d, session,
      {{"text", "uncounted: what is this?"}, {"screenshot", {{"mime", "image/jpeg"}, {"base64", picture}}}});
  ASSERT_EQ(sent.status, 202) << sent.error << sent.body;
  ASSERT_FALSE(readStream(ai.base(), d.deviceToken, bodyOf(sent)["stream_url"]).chunks.empty());
  const auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json content = json::parse(reqs[0].body)["messages"].back()["content"];
  ASSERT_TRUE(content.is_array()) << content.dump().substr(0, 200);
  // content[1] is the image part, after the text part. Its URL length is the picture's length plus
  // a fixed 23, so the 6 MiB of base64 pass through whole.
  EXPECT_EQ(content[1]["image_url"]["url"].get<std::string>().size(), picture.size() + 23);

  const HttpReply huge = ai.send(
      d, session,
      {{"text", "x"}, {"screenshot", {{"mime", "image/jpeg"}, {"base64", std::string(9 << 20, 'A')}}}});
  EXPECT_EQ(huge.status, 413) << huge.error;
  const HttpReply notImage =
      ai.send(d, session, {{"text", "x"}, {"screenshot", {{"mime", "text/html"}, {"base64", "QQ=="}}}});
  EXPECT_EQ(notImage.status, 400);
  const HttpReply context = call("POST", ai.base() + "/api/ai/sessions", d.deviceToken,
                                 {{"os", "linux"}, {"system_context", std::string(65 * 1024, 'c')}});
  EXPECT_EQ(context.status, 400) << context.body;
}

TEST(AiRestTest, TopUpPageShowsTheBalanceAndLinksToPayment) {
  FakeUpstream upstream(script);
  // 2500 free credits appear on the page as ₽2.50.
  Assistant ai(upstream, {{"AI_FREE_CREDITS", "2500"}, {"AI_TOPUP_URL", "https://pay.example/velmor"}});
  const TestDevice d = registerTestDevice(ai.base());
  const HttpReply page =
      httpRequest("GET", ai.base() + "/ai/topup?device_id=" + d.deviceId + "&pack=%3Cs%3E");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.headers.at("content-type").starts_with("text/html"));
  EXPECT_NE(page.body.find("₽2.50"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("https://pay.example/velmor?device_id=" + d.deviceId + "&amp;pack=%3Cs%3E"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("<s>"), std::string::npos);
  // An unknown device id gets 404 instead of a page.
  EXPECT_EQ(httpRequest("GET", ai.base() + "/ai/topup?device_id=999999999").status, 404);
}

}  // namespace
}  // namespace velmor::testsupport
