// Bridge messages as the page sends them, through the real dispatch, call pool and catalogue. The
// catalogue's operations read their arguments with every accessor the application's operations use,
// one of them in call order. Every message must be answered exactly once, with an answer the page
// can read, whose id is a number, a text or null whatever the message held.
#include <condition_variable>
#include <mutex>

#include "app/bridge/protocol.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmor;
using nlohmann::json;

bridge::Catalogue makeCatalogue() {
  bridge::Catalogue c;
  c.add("GetText", [](const bridge::Args& a) -> Result<json> { return json(a.text(0)); });
  c.add("SetVolume", [](const bridge::Args& a) -> Result<json> { return json(a.integer(0)); });
  c.add("SetFlag", [](const bridge::Args& a) -> Result<json> { return json(a.boolean(0)); });
  c.add("SaveSettings", [](const bridge::Args& a) -> Result<json> { return a.object(0); });
  c.add("Echo", [](const bridge::Args& a) -> Result<json> { return a.any(0); });
  c.add("SetServers", [](const bridge::Args& a) -> Result<json> {
    if (a.size() > 1 && a.boolean(1)) return Error{"refused"};
    return json(a.textList(0));
  });
  c.add(
      "SendInput", [](const bridge::Args& a) -> Result<json> { return json(a.size()); },
      bridge::CallOrder::kInOrder);
  return c;
}

// Collects the answers of one message; the pool answers from its worker threads.
class Answers {
 public:
  std::function<void(std::string)> reply() {
    return [this](std::string text) {
      std::lock_guard lock(mu_);
      texts_.push_back(std::move(text));
      cv_.notify_all();
    };
  }
  std::vector<std::string> waitForOne() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !texts_.empty(); });
    return texts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bridge::Catalogue catalogue = makeCatalogue();
  static bridge::CallPool pool({.workers = 2, .queued = 4});
  Answers answers;
  bridge::dispatchMessage(catalogue, pool, std::string(fuzz::text(data, size)), answers.reply());
  const auto texts = answers.waitForOne();
  fuzz::check(texts.size() == 1, "one answer per message");
  const json answer = json::parse(texts.front(), nullptr, false);
  fuzz::check(
      answer.is_object() && answer.contains("id") && answer.contains("ok") && answer.at("ok").is_boolean(),
      "the answer is an object with an id and ok");
  const json& id = answer.at("id");
  fuzz::check(id.is_null() || id.is_number() || id.is_string(), "the answer's id is a scalar");
  fuzz::check(answer.at("ok").get<bool>() ? answer.contains("result")
                                          : answer.contains("error") && answer.at("error").is_string(),
              "the answer holds a result or an error text");
  return 0;
}
