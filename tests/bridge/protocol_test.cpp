// What the bridge answers to messages a page should never send: too deep, too large, an id that
// is no number or text. Each gets one error answer, with its id whenever one can be read, and
// nothing deeper than the nesting limit is ever built.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/bridge/protocol.h"
#include "common/json_parse.h"

namespace velmor::bridge {
namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Arguments nested so that the whole message is `depth` levels deep: the message object is one
// level and the argument array another.
std::string callNested(size_t depth) {
  return R"({"id":1,"call":"Count","args":)" + repeat("[", depth - 1) + repeat("]", depth - 1) + "}";
}

// A call whose text is exactly `bytes` long, its argument a run of "a".
std::string callOfSize(size_t bytes, std::string_view idField = R"("id":9,)") {
  const std::string head = "{" + std::string(idField) + R"("call":"Count","args":[")";
  const std::string tail = "\"]}";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

json dispatchOne(const std::string& text) {
  static const Catalogue catalogue = [] {
    Catalogue c;
    c.add("Count", [](const Args& a) -> Result<json> { return json(a.size()); });
    return c;
  }();
  static CallPool pool({.workers = 2, .queued = 8});
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> answers;
  dispatchMessage(catalogue, pool, text, [&](std::string answer) {
    std::lock_guard lock(mu);
    answers.push_back(std::move(answer));
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return !answers.empty(); });
  EXPECT_EQ(answers.size(), 1u);
  return json::parse(answers.front());
}

struct Case {
  const char* what;
  std::string text;
  json id;
  std::string error;  // empty: the call is run
};

TEST(DispatchMessage, AnswersEveryMessageOnceWithItsIdWhenReadable) {
  const std::string tooDeep = "invalid message: nested deeper than 64 levels";
  const std::string tooLarge = "invalid message: larger than 8388608 bytes";
  const std::string bomb = repeat("[", 600 * 1024);
  const std::string big(kMaxMessageBytes, 'a');
  const std::vector<Case> cases = {
      {"600 KB of brackets", bomb, nullptr, tooDeep},
      {"brackets in the arguments, id first", R"({"id":5,"call":"Count","args":)" + bomb, 5, tooDeep},
      {"closed brackets in the arguments, id last",
       R"({"call":"Count","args":)" + repeat("[", 100) + repeat("]", 100) + R"(,"id":"x"})", "x", tooDeep},
      {"nested to the limit", callNested(velmor::json::kMaxDepth), 1, ""},
      {"one level past the limit", callNested(velmor::json::kMaxDepth + 1), 1, tooDeep},
      {"exactly the size limit", callOfSize(kMaxMessageBytes), 9, ""},
      {"one byte past the size limit", callOfSize(kMaxMessageBytes + 1), 9, tooLarge},
      {"past the size limit, id last", R"({"call":"Count","args":[")" + big + R"("],"id":10})", 10, tooLarge},
      {"past the size limit, id an array", callOfSize(kMaxMessageBytes + 1, R"("id":[1,2],)"), nullptr,
       tooLarge},
      {"id an object", R"({"id":{"a":[1]},"call":"Count","args":[]})", nullptr,
       "invalid message: id must be a number or a text"},
      {"id a boolean", R"({"id":true,"call":"Count","args":[]})", nullptr,
       "invalid message: id must be a number or a text"},
      {"text id", R"({"id":"abc","call":"Count","args":[1,2]})", "abc", ""},
      {"no id", R"({"call":"Count"})", nullptr, ""},
      {"cut short after the id", R"({"id":3,"call":"Co)", 3, "invalid message"},
      {"not an object", "[1,2]", nullptr, "invalid message"},
      {"no call", R"({"id":4,"args":[]})", 4, "invalid message: missing call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json answer = dispatchOne(c.text);
    EXPECT_EQ(answer.at("id"), c.id);
    EXPECT_EQ(answer.at("ok"), c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(answer.at("result").is_number());
    } else {
      EXPECT_EQ(answer.at("error"), c.error);
    }
  }
}

}  // namespace
}  // namespace velmor::bridge
