// Messages of the "control" data channel, as the peer sends them. One that decodes must come back
// unchanged from encode and decode.
#include "app/internal/session/control_message.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  auto m = session::decodeControl(fuzz::text(data, size));
  if (!m) return 0;
  auto again = session::decodeControl(session::encode(*m));
  fuzz::check(again.ok(), "encoded control message decodes");
  fuzz::check(*again == *m, "encoded control message decodes to the same message");
  return 0;
}
