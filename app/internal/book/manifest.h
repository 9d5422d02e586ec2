// The readable manifest of the encrypted archive: what it says, how it is written, and the
// authenticated data that binds it to the ciphertext.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/internal/book/rfc3339.h"
#include "common/result.h"

namespace velmor::book {

inline constexpr std::string_view kArchiveFormat = "zpq-book-encrypted";
inline constexpr int64_t kArchiveVersion = 1;

struct Argon2Params {
  uint32_t memoryKib = 65536;
  uint32_t iterations = 3;
  uint8_t parallelism = 4;
  std::string saltB64;

  bool operator==(const Argon2Params&) const = default;
};

struct Manifest {
  std::string format;
  int64_t version = 0;
  std::string kdf;
  Argon2Params argon2;
  std::string cipher;
  std::string nonceB64;
  Timestamp exportedAt = Timestamp::zero();
  std::string sourceDeviceId;

  bool operator==(const Manifest&) const = default;
};

// Keys in the format's order; indented by two spaces without a final line break, or compact.
enum class Layout { kCompact, kIndented };
Result<std::string> encodeManifest(const Manifest& m, Layout layout);

// The additional data: the compact manifest with an empty nonce. Rebuilt from parsed values, so
// whitespace and key order of the file do not matter, but every value does.
Result<std::string> authenticatedData(Manifest m);

// Unknown keys are ignored and missing ones stay empty; a value of the wrong type or out of its
// integer range (memory and iterations 32-bit, parallelism 8-bit, all unsigned) is an error.
Result<Manifest> decodeManifest(std::string_view text);

// What this program is willing to spend on a key from a file it did not necessarily write: at most
// 1 GiB of memory, 1 to 10 iterations, 1 to 16 lanes, and the 8 KiB per lane Argon2 needs.
Status checkArgon2Bounds(const Argon2Params& p);

}  // namespace velmor::book
