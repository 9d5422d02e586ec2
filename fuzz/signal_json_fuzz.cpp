// The browser's JSON forms of session descriptions and ICE candidates, as they arrive inside
// signalling messages. Whatever decodes must survive encoding; a description's SDP then goes through
// the look-ups the signalling does on remote SDP, a candidate through its ufrag look-up.
#include <algorithm>

#include "app/internal/gst/sdp.h"
#include "app/internal/gst/signal_json.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmor;

void lookUps(std::string_view sdp) {
  const unsigned count = gst::mediaSectionCount(sdp);
  for (unsigned i = 0; i <= std::min(count, 8u); ++i) {
    if (auto mid = gst::midOfMediaSection(sdp, i)) {
      fuzz::check(gst::mediaSectionOfMid(sdp, *mid).value_or(i + 1) <= i, "a section's mid is found");
    }
    (void)gst::iceUfragOfMediaSection(sdp, i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = fuzz::text(data, size);
  if (auto d = gst::decodeSessionDescription(json)) {
    auto again = gst::decodeSessionDescription(gst::encodeSessionDescription(*d));
    fuzz::check(again.ok() && again->type == d->type && again->sdp == d->sdp,
                "encoded description decodes to the same description");
    lookUps(d->sdp);
  }
  if (auto c = gst::decodeCandidate(json)) {
    auto again = gst::decodeCandidate(gst::encodeCandidate(*c));
    fuzz::check(again.ok() && again->candidate == c->candidate && again->sdpMid == c->sdpMid &&
                    again->sdpMLineIndex == c->sdpMLineIndex &&
                    again->usernameFragment == c->usernameFragment,
                "encoded candidate decodes to the same candidate");
    (void)gst::ufragOfCandidate(c->candidate);
  }
  return 0;
}
