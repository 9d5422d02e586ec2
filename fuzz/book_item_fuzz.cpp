// The server's decoder of address-book items that signed-in clients PUT. The first byte picks group or
// contact and the length of the id from the path; the rest is the body. An item that decodes must
// encode to JSON that decodes to the same item, under its own id.

#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "server/account/book_item.h"

using namespace velmor;
using namespace velmor::server::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool contact = (data[0] & 1) != 0;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  const size_t idLength = std::min<size_t>(data[0] >> 1, rest.size());
  const std::string_view pathId = rest.substr(0, idLength);
  const std::string_view body = rest.substr(idLength);

  if (contact) {
    auto c = decodeContact(body, pathId);
    if (!c) return 0;
    fuzz::check(c->id == pathId, "a decoded contact has the path's id");
    auto again = decodeContact(encode(*c).dump(), pathId);
    fuzz::check(again.ok() && *again == *c, "a contact survives encoding");
  } else {
    auto g = decodeGroup(body, pathId);
    if (!g) return 0;
    fuzz::check(g->id == pathId, "a decoded group has the path's id");
    auto again = decodeGroup(encode(*g).dump(), pathId);
    fuzz::check(again.ok() && *again == *g, "a group survives encoding");
  }
  return 0;
}
