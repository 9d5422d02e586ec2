// The assistant's answer stream as the server sends it, fed in two pieces split at a point the input
// chooses. Whatever the split, the events must be the same, and nothing follows the end.
#include "app/internal/assistant/stream_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string> events(std::string_view body, size_t split) {
  velmor::assistant::StreamParser p;
  std::vector<velmor::assistant::StreamEvent> out;
  if (p.feed(body.substr(0, split), out) && p.feed(body.substr(split), out)) p.finish(out);
  std::vector<std::string> texts;
  for (const auto& e : out) texts.push_back(std::to_string(static_cast<int>(e.kind)) + e.payload.dump());
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  if (size == 0) return 0;
  const std::string body(fuzz::text(data + 1, size - 1));
  const size_t split = body.empty() ? 0 : data[0] % (body.size() + 1);
  const auto whole = events(body, body.size());
  fuzz::check(events(body, split) == whole, "the events do not depend on how the body arrives");
  for (size_t i = 0; i + 1 < whole.size(); ++i) {
    fuzz::check(whole[i][0] == '0', "only chunks come before the end");
  }
  return 0;
}
