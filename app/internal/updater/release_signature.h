// What makes a downloaded package trustworthy: its SHA-256 digest matches the published text, and
// the publisher's Ed25519 key signed the 32 digest bytes (plain Ed25519: no pre-hashing, no context).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmor::updater {

using PublicKey = std::array<uint8_t, 32>;
using Digest = std::array<uint8_t, 32>;

// 64 hexadecimal characters (either case) for 32 bytes; anything else is "updater: invalid public key".
Result<PublicKey> parsePublicKey(std::string_view hex);

// The signature text as publishers write it: URL-safe Base64 without padding, or else standard
// Base64 with padding. Line breaks are skipped. When neither reads, the error is the second
// reader's, e.g. "illegal base64 data at input byte 7".
Result<std::vector<uint8_t>> decodeSignature(std::string_view text);

// Lower-case hexadecimal of a digest, the only form a published digest may take.
std::string digestText(const Digest& digest);

// False for any signature that is not 64 bytes or does not verify.
bool verifyDigestSignature(const PublicKey& key, const Digest& digest, std::span<const uint8_t> signature);

}  // namespace velmor::updater
