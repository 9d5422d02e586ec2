// The archive's cryptography: Argon2id for the key, AES-256-GCM with a 16-byte tag appended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/book/manifest.h"
#include "common/result.h"

namespace velmor::book {

using Key = std::array<uint8_t, 32>;
using Bytes = std::vector<uint8_t>;

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Argon2id (version 0x13) over the password's bytes as typed, no secret, no associated data. Takes
// `p.memoryKib` KiB of memory: callers bound the parameters of files first (checkArgon2Bounds).
Result<Key> deriveKey(std::string_view password, const Bytes& salt, const Argon2Params& p);

// 16 bytes from the system's cryptographic source.
Result<Bytes> newSalt();

struct Sealed {
  Bytes nonce;       // 12 fresh random bytes
  std::string data;  // ciphertext followed by the tag
};
// "aes new cipher: ...", "aes gcm: ...", "rand nonce: ...".
Result<Sealed> seal(std::string_view plaintext, std::string_view aad, const Key& key);
// Any mismatch (key, data, nonce or tag) is "decrypt: message authentication failed".
Result<std::string> unseal(std::string_view sealed, std::string_view aad, const Bytes& nonce, const Key& key);

}  // namespace velmor::book
