// The SDP look-ups on a remote peer's description, over raw text (line endings, sections and
// attributes in any shape, not only what the JSON target happens to reach).
#include <algorithm>

#include "app/internal/gst/sdp.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const auto sdp = fuzz::text(data, size);
  const auto sections = gst::mediaSections(sdp);
  const unsigned count = gst::mediaSectionCount(sdp);
  fuzz::check(sections.size() == count, "section count matches the sections");
  for (const auto& section : sections) {
    fuzz::check(!section.empty() && section.front().starts_with("m="), "every section starts at its m= line");
  }
  for (unsigned i = 0; i <= std::min(count, 8u); ++i) {
    if (auto mid = gst::midOfMediaSection(sdp, i)) {
      fuzz::check(gst::mediaSectionOfMid(sdp, *mid).value_or(i + 1) <= i, "a section's mid is found");
    }
    (void)gst::iceUfragOfMediaSection(sdp, i);
  }
  for (std::string_view line : gst::sdpLines(sdp)) {
    if (line.starts_with("a=candidate:")) (void)gst::ufragOfCandidate(line.substr(2));
  }
  return 0;
}
