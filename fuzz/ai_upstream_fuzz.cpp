// What the server reads from the assistant service: its streamed answer, fed in two pieces split at a
// point the input chooses, then the fields block taken out of the text it gave. The split must not
// change what is read, the text shown while the answer grows must be a part of the answer, and the
// content sent at the end is never longer than the answer.
#include "fuzz/fuzz_support.h"
#include "server/ai/answer_fields.h"
#include "server/ai/upstream_stream.h"

namespace {

struct Read {
  std::string text;
  std::string error;
  bool done = false;
  long long tokens = -1;

  bool operator==(const Read&) const = default;
};

Read read(std::string_view body, size_t split) {
  velmor::server::ai::UpstreamStreamReader r;
  Read out;
  auto st = r.feed(body.substr(0, split));
  if (st) st = r.feed(body.substr(split));
  if (st) st = r.finish();
  if (!st) out.error = st.error().text;
  out.text = r.text();
  out.done = r.done();
  out.tokens = r.totalTokens().value_or(-1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  if (size == 0) return 0;
  const std::string_view body = fuzz::text(data + 1, size - 1);
  const size_t split = body.empty() ? 0 : data[0] % (body.size() + 1);
  const Read whole = read(body, body.size());
  const Read pieces = read(body, split);
  // Text read before an error may differ with the split (the error stops reading sooner or later
  // within one piece), so compare it only when the read succeeded.
  fuzz::check(whole.error.empty() == pieces.error.empty(), "an error does not depend on the split");
  if (whole.error.empty()) fuzz::check(whole == pieces, "the answer does not depend on the split");

  // The reader's text and the raw input both stand in for an answer a model wrote.
  for (std::string_view answer : {std::string_view(whole.text), body}) {
    const std::string shown = server::ai::visibleText(answer);
    fuzz::check(answer.starts_with(shown), "the growing answer shows a prefix of itself");
    const auto parsed = server::ai::parseAnswer(answer, "bash");
    fuzz::check(parsed.content.size() <= answer.size(), "the content is no longer than the answer");
    fuzz::check(!parsed.fields.requestCommand || !parsed.fields.commandShell.empty(),
                "a proposed command always has a shell");
  }
  return 0;
}
