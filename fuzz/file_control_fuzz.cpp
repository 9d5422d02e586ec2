// Text messages of the "files" data channel, as the peer sends them. One that decodes must come
// back unchanged from encode and decode.
#include "app/internal/files/file_control.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  auto m = filetransfer::decodeFileControl(fuzz::text(data, size));
  if (!m) return 0;
  auto again = filetransfer::decodeFileControl(filetransfer::encode(*m));
  fuzz::check(again.ok(), "encoded file control message decodes");
  fuzz::check(*again == *m, "encoded file control message decodes to the same message");
  return 0;
}
