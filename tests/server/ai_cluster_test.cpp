// The assistant's unread answers on a service of several instances. The stores are held to the same
// rules alone (memory) and shared (a real Redis, read through two links as two instances read it); then
// two real velmor-server instances on one Redis and one PostgreSQL answer a message accepted by the
// other, as a load balancer may arrange.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/ai/pending_answers.h"
#include "server/cluster/redis_link.h"
#include "server/cluster/shared_pending_answers.h"
#include "tests/server/fake_upstream.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/redis_instance.h"
#include "tests/server/support/server_process.h"

namespace velmor::testsupport {
namespace {

using json = nlohmann::json;
using server::Clock;
using server::ai::MemoryPendingAnswers;
using server::ai::PendingAnswer;
using server::ai::PendingAnswerStore;
using server::ai::PendingLimits;
using server::cluster::RedisAddress;
using server::cluster::RedisLink;
using server::cluster::SharedPendingAnswers;
using std::chrono::milliseconds;
using Added = PendingAnswerStore::Added;

// The session text holds quotes, a newline and non-ASCII bytes to test the shared store's
// encoding. A screenshot of shotBytes bytes is attached only when shotBytes is above zero.
std::shared_ptr<PendingAnswer> answer(const std::string& device, const std::string& id, size_t shotBytes,
                                      Clock::time_point now) {
  auto a = std::make_shared<PendingAnswer>();
  a->messageId = id;
  a->session = {"session-" + device, device, "linux", "0.41.2", "en", "Debian 12, \"quoted\"\n", 1700000000};
  a->text = "why is it slow? \xE2\x80\x94 ü";
  if (shotBytes > 0) {
    a->screenshotMime = "image/png";
    a->screenshotBase64 = std::string(shotBytes, 'A');
  }
  a->acceptedAt = now;
  return a;
}

enum class Kind { kMemory, kRedis };

class PendingStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Unlike PostgreSQL in AiClusterTest, Redis failing to start fails the test instead of skipping
  // it.
  void SetUp() override {
    if (GetParam() == Kind::kRedis) {
      std::string why;
      redis_ = RedisInstance::start(&why);
      ASSERT_NE(redis_, nullptr) << why;
    }
  }

  // Two views of one store, as two instances have: the same object alone, two links to one Redis.
  void open(PendingLimits limits) {
    // With memory, both views point to one object, so "the other instance" reads the very same
    // store.
    if (GetParam() == Kind::kMemory) {
      stores_.push_back(std::make_unique<MemoryPendingAnswers>(limits));
      first_ = second_ = stores_.back().get();
      return;
    }
    // The port is narrowed to the 16 bits RedisAddress holds.
    const RedisAddress address{"127.0.0.1", static_cast<uint16_t>(redis_->port())};
    // Each store gets its own link, so the two views share nothing but the Redis server.
    for (int i = 0; i < 2; ++i) {
      links_.push_back(std::make_unique<RedisLink>(address));
      stores_.push_back(std::make_unique<SharedPendingAnswers>(*links_.back(), limits));
    }
    first_ = stores_[0].get();
    second_ = stores_[1].get();
  }

  // Memory expiry follows `now`; Redis follows its own clock, so time really passes for it.
  void advance(Clock::duration d) {
    // now_ advances for both kinds; only Redis also needs real time to pass.
    now_ += d;
    if (GetParam() == Kind::kRedis) std::this_thread::sleep_for(d);
  }

  // On an error this records a test failure and returns kServerFull, so the caller sees a refusal
  // rather than a stale value.
  Added add(PendingAnswerStore* s, const std::string& device, const std::string& id, size_t shotBytes = 0) {
    auto r = s->add(answer(device, id, shotBytes, now_), now_);
    EXPECT_TRUE(r) << r.errorText();
    return r ? *r : Added::kServerFull;
  }
  // Returns nullptr both when the store fails and when nothing matches.
  std::shared_ptr<PendingAnswer> take(PendingAnswerStore* s, const std::string& id,
                                      const std::string& device) {
    auto r = s->take(id, device, now_);
    EXPECT_TRUE(r) << r.errorText();
    return r ? *r : nullptr;
  }

  std::unique_ptr<RedisInstance> redis_;
  std::vector<std::unique_ptr<RedisLink>> links_;
  std::vector<std::unique_ptr<PendingAnswerStore>> stores_;
  PendingAnswerStore* first_ = nullptr;
  PendingAnswerStore* second_ = nullptr;
  // now_ starts from the real clock so memory times and Redis times begin together.
  Clock::time_point now_ = Clock::now();
};

TEST_P(PendingStoreTest, OnlyItsDeviceTakesAnAnswerOnceWithEveryField) {
  open({});
  // Added through the first view and taken through the second; a 300 KiB screenshot tests that
  // large fields survive.
  const auto sent = answer("111111111", "0a1b-01", 300 * 1024, now_);
  ASSERT_EQ(*first_->add(sent, now_), Added::kYes);

  // A wrong device and a wrong id both find nothing, and neither removes the answer.
  EXPECT_EQ(take(second_, "0a1b-01", "222222222"), nullptr);
  EXPECT_EQ(take(second_, "0a1b-02", "111111111"), nullptr);
  // Another device's attempt left it for its own.
  const auto got = take(second_, "0a1b-01", "111111111");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->messageId, sent->messageId);
  // Structured binding lets the seven session fields be compared as one tuple.
  const auto& [id, device, os, version, locale, context, created] = got->session;
  EXPECT_EQ(std::tie(id, device, os, version, locale, context, created),
            std::tie(sent->session.id, sent->session.deviceId, sent->session.os, sent->session.appVersion,
                     sent->session.locale, sent->session.systemContext, sent->session.createdAt));
  EXPECT_EQ(got->text, sent->text);
  EXPECT_EQ(got->screenshotMime, "image/png");
  EXPECT_EQ(got->screenshotBase64, sent->screenshotBase64);
  // acceptedAt must come back within 2 seconds of now_, not equal to it.
  EXPECT_LE(now_ - got->acceptedAt, std::chrono::seconds(2));

  // Once taken, the answer is gone from both views.
  EXPECT_EQ(take(first_, "0a1b-01", "111111111"), nullptr);
  EXPECT_EQ(take(second_, "0a1b-01", "111111111"), nullptr);
}

TEST_P(PendingStoreTest, LimitsHoldPerDeviceAndInBytesAndTakingMakesRoom) {
  // Two answers of 100 KiB fit in the bytes, a third does not.
  open({PendingLimits::kMaxWait, 3, 250 * 1024});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(add(i % 2 ? first_ : second_, "111111111", "a-" + std::to_string(i)), Added::kYes);
  EXPECT_EQ(add(second_, "111111111", "a-3"), Added::kDeviceFull);
  EXPECT_EQ(add(first_, "222222222", "b-0", 100 * 1024), Added::kYes);
  EXPECT_EQ(add(second_, "333333333", "c-0", 100 * 1024), Added::kYes);
  EXPECT_EQ(add(first_, "444444444", "d-0", 100 * 1024), Added::kServerFull);

  // Taking a-1 frees a place for device 111111111, and taking b-0 frees 100 KiB, so the refused
  // adds now succeed.
  ASSERT_NE(take(second_, "a-1", "111111111"), nullptr);
  EXPECT_EQ(add(first_, "111111111", "a-3"), Added::kYes);
  ASSERT_NE(take(first_, "b-0", "222222222"), nullptr);
  EXPECT_EQ(add(second_, "444444444", "d-0", 100 * 1024), Added::kYes);
}

TEST_P(PendingStoreTest, AnAnswerNotReadInTimeIsGoneAndFreesItsPlace) {
  // One answer per device, two answers of 100 KiB in all.
  // Redis' clock only adds to the waits below, so the margins guard against a slow machine.
  open({milliseconds(1000), 1, 250 * 1024});
  EXPECT_EQ(add(first_, "111111111", "a-0", 100 * 1024), Added::kYes);
  EXPECT_EQ(add(first_, "111111111", "a-1"), Added::kDeviceFull);
  advance(milliseconds(500));
  EXPECT_EQ(add(second_, "222222222", "b-0", 100 * 1024), Added::kYes);
  EXPECT_EQ(add(second_, "333333333", "c-0", 100 * 1024), Added::kServerFull);
  // At 1100 ms a-0 has outlived its 1000 ms, while b-0 is only 600 ms old.
  advance(milliseconds(600));

  // The expired a-0 is gone, and its device place and bytes are freed for a-1 and c-0.
  EXPECT_EQ(take(second_, "a-0", "111111111"), nullptr);
  EXPECT_EQ(add(second_, "111111111", "a-1"), Added::kYes);
  EXPECT_EQ(add(first_, "333333333", "c-0", 100 * 1024), Added::kYes);
  ASSERT_NE(take(first_, "b-0", "222222222"), nullptr);
}

TEST_P(PendingStoreTest, RacingReadersFromTwoInstancesGetEachAnswerOnce) {
  open({});
  // 40 answers over 5 devices, added alternately through the two views.
  constexpr int kAnswers = 40;
  std::vector<std::string> devices;
  for (int i = 0; i < kAnswers; ++i) {
    devices.push_back(std::to_string(100000000 + i % 5));
    ASSERT_EQ(add(i % 2 ? first_ : second_, devices.back(), "r-" + std::to_string(i), 1024), Added::kYes);
  }
  // Atomic counters because four readers update them at once.
  std::vector<std::atomic<int>> got(kAnswers);
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    // Two readers use each view, and each reader tries every answer.
    readers.emplace_back([&, t] {
      PendingAnswerStore* s = t % 2 ? first_ : second_;
      for (int i = 0; i < kAnswers; ++i) {
        auto r = s->take("r-" + std::to_string(i), devices[i], now_);
        if (r && *r) got[i].fetch_add(1);
      }
    });
  }
  // Clearing the jthreads joins them, so every take has finished before the counts are read.
  readers.clear();
  // Each answer must be taken exactly once across all readers.
  for (int i = 0; i < kAnswers; ++i) EXPECT_EQ(got[i].load(), 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Stores, PendingStoreTest, ::testing::Values(Kind::kMemory, Kind::kRedis),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kMemory ? "Memory" : "Redis";
                         });

TEST(SharedPendingAnswersTest, AnUnreachableRedisIsAnErrorNotAnEmptyStore) {
  // An address where no Redis is expected. Both add and take must fail instead of acting like an
  // empty store.
  RedisLink link(RedisAddress{"127.0.0.1", 1});
  SharedPendingAnswers store(link);
  const auto now = Clock::now();
  const auto added = store.add(answer("111111111", "a-0", 0, now), now);
  ASSERT_FALSE(added);
  EXPECT_NE(added.errorText().find("redis"), std::string::npos) << added.errorText();
  EXPECT_FALSE(store.take("a-0", "111111111", now));
}

// Two real instances behind one Redis and one PostgreSQL, each with the same assistant service.

json bodyOf(const HttpReply& r) {
  // Parses without throwing; a body that is not JSON gives a discarded value instead.
  return json::parse(r.body, nullptr, false);
}

// The bearer header is always sent. A null body sends an empty request body and no JSON content
// type.
HttpReply call(const std::string& method, const std::string& url, const std::string& token,
               const json& body = nullptr) {
  std::vector<std::string> headers = {"Authorization: Bearer " + token};
  if (!body.is_null()) headers.emplace_back("Content-Type: application/json");
  return httpRequest(method, url, body.is_null() ? "" : body.dump(), headers);
}

// The fake upstream answers each request with three text pieces 20 ms apart, then usage and done.
// The final content is their join, "Let me check the load.".
test::UpstreamScript script(const test::RecordedRequest&) {
  test::UpstreamScript s;
  for (const char* t : {"Let me ", "check the ", "load."})
    s.pieces.emplace_back(milliseconds(20), test::deltaEvent(t));
  s.pieces.emplace_back(milliseconds(0), test::usageEvent(100));
  s.pieces.emplace_back(milliseconds(0), test::doneEvent());
  return s;
}

struct StreamRead {
  long status = 0;
  std::vector<json> chunks;
};

// Reads the whole event-stream reply and keeps each "data: " line parsed as JSON; other lines are
// ignored. The last line needs no trailing newline.
StreamRead readStream(const std::string& base, const std::string& token, const std::string& path) {
  const HttpReply r =
      httpRequest("GET", base + path, "", {"Authorization: Bearer " + token, "Accept: text/event-stream"});
  EXPECT_TRUE(r.error.empty()) << r.error;
  StreamRead out{r.status, {}};
  size_t pos = 0;
  while (pos < r.body.size()) {
    size_t nl = r.body.find('\n', pos);
    if (nl == std::string::npos) nl = r.body.size();
    const std::string line = r.body.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("data: ")) out.chunks.push_back(json::parse(line.substr(6), nullptr, false));
  }
  return out;
}

class AiClusterTest : public ::testing::Test {
 protected:
  // PostgreSQL is optional and skips the test, but once it is up Redis must start. The tables are
  // dropped because the server is shared.
  void SetUp() override {
    std::string why;
    pg_ = PostgresInstance::shared(&why);
    if (pg_ == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(PostgresInstance::dropAllTables(pg_->url()));
    redis_ = RedisInstance::start(&why);
    ASSERT_NE(redis_, nullptr) << why;
  }

  // Both instances use one fake upstream, one database and one Redis, and differ only in
  // VELMOR_INSTANCE_ID.
  std::unique_ptr<ServerProcess> startInstance(const std::string& id) {
    ServerProcess::Options opts;
    opts.env = {{"AI_UPSTREAM_URL", upstream_.url()},
                {"AI_API_KEY", "sk-test"},
                {"AI_MODEL", "test-model"},
                {"AI_VISION", "1"},
                {"AI_FREE_CREDITS", "100000"},
                {"VELMOR_AI_MESSAGE_LIMIT", "600:100"},
                {"DATABASE_URL", pg_->url()},
                {"REDIS_URL", redis_->url()},
                {"VELMOR_INSTANCE_ID", id}};
    return std::make_unique<ServerProcess>(VELMOR_BIN_DIR, opts);
  }

  // Built before SetUp runs, and it records every request the instances send upstream.
  test::FakeUpstream upstream_{script};
  PostgresInstance* pg_ = nullptr;
  std::unique_ptr<RedisInstance> redis_;
};

TEST_F(AiClusterTest, AMessageAcceptedByOneInstanceIsAnsweredByTheOtherOnceToItsDeviceOnly) {
  auto one = startInstance("one");
  auto two = startInstance("two");
  const TestDevice d = registerTestDevice(one->url());
  // A second device is registered, on the other instance, to show the answer is withheld from it.
  const TestDevice other = registerTestDevice(two->url());
  const HttpReply opened = call("POST", one->url() + "/api/ai/sessions", d.deviceToken,
                                {{"os", "linux"}, {"system_context", "Debian 12, disk 91% full"}});
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string session = bodyOf(opened)["id"];
  // A 2 MiB screenshot must travel from the accepting instance to the streaming one intact.
  const std::string picture(2 * 1024 * 1024, 'A');

  // Accepted here, streamed there, then the other way round.
  struct Leg {
    ServerProcess* accepts;
    ServerProcess* streams;
    std::string text;
  };
  // The first leg is accepted on one and streamed on two; the second leg runs the other way.
  const Leg legs[] = {{one.get(), two.get(), "why is my machine slow?"}, {two.get(), one.get(), "and now?"}};
  for (size_t i = 0; i < std::size(legs); ++i) {
    const Leg& leg = legs[i];
    const HttpReply sent =
        call("POST", leg.accepts->url() + "/api/ai/sessions/" + session + "/message", d.deviceToken,
             {{"text", leg.text}, {"screenshot", {{"mime", "image/png"}, {"base64", picture}}}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    const std::string url = bodyOf(sent)["stream_url"];

    // The other device gets 404 on both instances, and its attempt leaves the answer in place.
    for (ServerProcess* s : {one.get(), two.get()})
      EXPECT_EQ(readStream(s->url(), other.deviceToken, url).status, 404) << s->url();
    const StreamRead st = readStream(leg.streams->url(), d.deviceToken, url);
    ASSERT_EQ(st.status, 200) << leg.text;
    ASSERT_GE(st.chunks.size(), 2u);
    EXPECT_EQ(st.chunks.front().value("partial_text", ""), "Let me ");
    EXPECT_EQ(st.chunks.back().value("is_final", false), true) << st.chunks.back();
    EXPECT_EQ(st.chunks.back().value("content", ""), "Let me check the load.");
    // After one read the answer is gone on both instances.
    for (ServerProcess* s : {one.get(), two.get()})
      EXPECT_EQ(readStream(s->url(), d.deviceToken, url).status, 404) << s->url();

    // The instance that answered had everything the accepting one was given.
    const auto reqs = upstream_.requests();
    // One upstream request per leg so far, so the instance that streamed made the upstream call
    // once.
    ASSERT_EQ(reqs.size(), i + 1);
    const json messages = json::parse(reqs[i].body)["messages"];
    // The session's system context reaches the first message. The last message carries the leg's
    // text and the picture as a data URL.
    EXPECT_NE(messages.front()["content"].get<std::string>().find("disk 91% full"), std::string::npos);
    const json content = messages.back()["content"];
    ASSERT_TRUE(content.is_array()) << content.dump().substr(0, 200);
    EXPECT_EQ(content[0]["text"], leg.text);
    EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64," + picture);
  }
}

TEST_F(AiClusterTest, ADevicesUnreadAnswersAreCountedAcrossInstances) {
  auto one = startInstance("one");
  auto two = startInstance("two");
  const TestDevice d = registerTestDevice(one->url());
  const HttpReply opened = call("POST", one->url() + "/api/ai/sessions", d.deviceToken, json::object());
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string path = "/api/ai/sessions/" + bodyOf(opened)["id"].get<std::string>() + "/message";
  std::vector<std::string> urls;
  // Messages alternate, starting with instance two, until the device holds
  // PendingLimits::kPerDevice unread answers in the shared store.
  for (size_t i = 0; i < PendingLimits::kPerDevice; ++i) {
    const HttpReply sent =
        call("POST", (i % 2 ? one : two)->url() + path, d.deviceToken, {{"text", "hello"}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    urls.push_back(bodyOf(sent)["stream_url"]);
  }
  // The next message gets 429 even on the instance that accepted only part of them.
  const HttpReply refused = call("POST", one->url() + path, d.deviceToken, {{"text", "hello"}});
  EXPECT_EQ(refused.status, 429) << refused.body;
  // Reading one on either instance makes room on both.
  EXPECT_EQ(readStream(two->url(), d.deviceToken, urls[3]).status, 200);
  EXPECT_EQ(call("POST", one->url() + path, d.deviceToken, {{"text", "hello"}}).status, 202);
}

}  // namespace
}  // namespace velmor::testsupport
