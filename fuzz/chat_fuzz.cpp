// Chat messages as the peer sends them on "chat". A message that decodes must survive encoding, and
// being stored in and read back from a real "app.db" unchanged.
#include "app/internal/chat/chat_store.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmor;

bool same(const chat::Message& a, const chat::Message& b) {
  return a.id == b.id && a.peerDeviceId == b.peerDeviceId && a.fromDeviceId == b.fromDeviceId &&
         a.text == b.text && a.ts == b.ts;
}

std::shared_ptr<db::Database>& database() {
  static std::shared_ptr<db::Database> d = [] {
    auto opened = db::Database::open(fuzz::scratchDir() / "app.db");
    fuzz::check(opened.ok(), "open app.db");
    return *opened;
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = chat::decodeMessage(fuzz::text(data, size));
  if (!m) return 0;
  auto again = chat::decodeMessage(chat::toJson(*m).dump());
  fuzz::check(again.ok() && same(*again, *m), "encoded chat message decodes to the same message");

  auto& d = database();
  fuzz::check(d->exec("DELETE FROM chat_messages").ok(), "empty the chat table");
  chat::Store store(d);
  fuzz::check(store.save(*m).ok(), "store the message");
  auto history = store.history(m->peerDeviceId, -1);
  fuzz::check(history.ok() && history->size() == 1, "the stored message is the peer's only one");
  fuzz::check(same(history->front(), *m), "the stored message reads back unchanged");
  return 0;
}
