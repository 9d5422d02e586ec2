// Encrypted book archives as users import them from files. The container and manifest are read
// for every input; a manifest that is accepted must encode back to itself. Archives whose key is
// cheap to derive (the seeds use such parameters, with the password "fuzz") are decrypted as well,
// and a payload that decrypts must parse.
#include "app/internal/book/archive.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const auto bytes = fuzz::text(data, size);
  auto opened = book::readArchive(bytes);
  if (!opened) return 0;
  const book::Manifest& m = opened->manifest;
  for (auto layout : {book::Layout::kCompact, book::Layout::kIndented}) {
    auto text = book::encodeManifest(m, layout);
    fuzz::check(text.ok(), "an accepted manifest encodes");
    auto again = book::decodeManifest(*text);
    fuzz::check(again.ok() && *again == m, "an encoded manifest decodes to the same manifest");
  }
  fuzz::check(book::authenticatedData(m).ok(), "an accepted manifest gives its authenticated data");

  // Bounded as every import is, but still up to a gigabyte: only cheap keys are worth a run.
  if (m.argon2.memoryKib > 256 || m.argon2.iterations > 2) return 0;
  auto doc = book::decryptArchive(bytes, "fuzz");
  if (!doc) return 0;
  auto again = book::decodeBook(book::encodeBook(*doc, -1));
  fuzz::check(again.ok() && *again == *doc, "a decrypted book encodes and parses to the same book");
  return 0;
}
