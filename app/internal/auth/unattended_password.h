// Hashing and checking of the unattended-access password: "argon2id$<hex salt>$<hex key>" with
// Argon2id (1 pass, 64 MiB, 4 lanes, 32-byte key) over a fresh 16-byte salt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::auth {

// The shortest unattended password accepted, in characters: it is all that stands between the
// internet and the screen of a machine nobody watches.
inline constexpr size_t kMinPasswordLength = 8;

// Whether `password` may become the unattended password: "password cannot be empty", or
// "password must be at least 8 characters" (characters, not bytes, of UTF-8 text).
Status checkNewPassword(std::string_view password);

// "hash password: <cause>" when the salt cannot be drawn.
Result<std::string> hashArgon2id(std::string_view password);
// Formats the hash string for a given salt (exposed for fixed test vectors).
Result<std::string> hashArgon2idWithSalt(std::string_view password, std::span<const uint8_t> salt);
// Accepts only a well-formed hash whose 32-byte key matches; the comparison time does not depend on
// where the first difference lies.
bool verifyArgon2id(std::string_view password, std::string_view hash);

}  // namespace velmor::auth
