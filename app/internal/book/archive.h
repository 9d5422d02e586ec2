// The encrypted book archive (".rabkp"): a ZIP with "manifest.json" and "payload.bin", the payload
// being the book document, passwords included, sealed with AES-256-GCM under an Argon2id key of the
// backup password. The manifest is bound to the ciphertext as authenticated data, so a changed
// manifest fails exactly like a wrong password.
#pragma once

#include <string>
#include <string_view>

#include "app/internal/book/archive_crypto.h"
#include "app/internal/book/manifest.h"
#include "app/internal/book/portable_format.h"
#include "common/result.h"

namespace velmor::book {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kPayloadEntry = "payload.bin";

// Seals `doc` (its format set to "zpq-book"). Derives the key, so it takes the parameters' memory
// and time; `params` other than the default are for tests and tools (its salt is ignored: a new one
// is drawn each time).
Result<std::string> writeEncrypted(std::string_view password, BookExport doc,
                                   const Argon2Params& params = {});

// The manifest and ciphertext of an archive, read and checked up to the point where a key is
// needed: format, version and the bounds on the Argon2 parameters.
struct OpenedArchive {
  Manifest manifest;
  std::string payload;
};
Result<OpenedArchive> readArchive(std::string_view bytes);

// readArchive, then the key, then the payload. A wrong password and an altered archive both give
// "wrong password or corrupted file: decrypt: message authentication failed".
Result<BookExport> decryptArchive(std::string_view bytes, std::string_view password);
Result<Preview> previewEncrypted(std::string_view bytes, std::string_view password);

}  // namespace velmor::book
