// The account server's copy of the book as the program pulls it, and the sealed passwords it
// carries. A decoded item must survive its way back out and in unchanged.
#include "app/internal/account/book_key.h"
#include "app/internal/account/remote_book.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string body(fuzz::text(data, size));
  account::BookKey key{};
  (void)account::openPassword(key, "c1", body);

  if (auto groups = account::decodeGroups(body)) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& g : *groups) out.push_back(account::remoteGroup(g));
    auto again = account::decodeGroups(out.dump());
    fuzz::check(again.ok() && *again == *groups, "decoded groups survive their round trip");
  }
  if (auto contacts = account::decodeContacts(body)) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& c : *contacts) {
      out.push_back(account::remoteContact(c, c.password));
      (void)account::openPassword(key, c.id, c.password);
    }
    auto again = account::decodeContacts(out.dump());
    fuzz::check(again.ok() && *again == *contacts, "decoded contacts survive their round trip");
  }
  return 0;
}
