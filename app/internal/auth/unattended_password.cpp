/*
 * Hashes the unattended password with Argon2id through the argon2 library and checks it later. The
 * stored string carries only the salt and the key. So kTimeCost, kMemoryKiB and kLanes must stay
 * as they are, or existing hashes stop verifying.
 */
#include "app/internal/auth/unattended_password.h"

#include <argon2.h>

#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/random.h"

namespace velmor::auth {
namespace {

constexpr uint32_t kTimeCost = 1;
constexpr uint32_t kMemoryKiB = 64 * 1024;
constexpr uint32_t kLanes = 4;
constexpr size_t kKeyLen = 32;
constexpr size_t kSaltLen = 16;

Result<std::vector<uint8_t>> deriveKey(std::string_view password, std::span<const uint8_t> salt) {
  std::vector<uint8_t> key(kKeyLen);
  const int rc = argon2id_hash_raw(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(),
                                   salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return Error{argon2_error_message(rc)};
  return key;
}

// Continuation bytes of UTF-8 do not start a character; text that is not UTF-8 counts per byte.
size_t characterCount(std::string_view text) {
  size_t n = 0;
  for (const char c : text) {
    // Example: "пароль12" is 14 bytes but 8 characters (six two-byte letters and two digits), so
    // it meets the minimum.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

Status checkNewPassword(std::string_view password) {
  // Tested first so an empty password gets its own message rather than the length one.
  if (password.empty()) return Error{"password cannot be empty"};
  if (characterCount(password) < kMinPasswordLength) {
    return Error{"password must be at least " + std::to_string(kMinPasswordLength) + " characters"};
  }
  return Status::success();
}

Result<std::string> hashArgon2idWithSalt(std::string_view password, std::span<const uint8_t> salt) {
  auto key = deriveKey(password, salt);
  if (!key) return wrap("hash password", key.error());
  // A salt the library refuses comes back as "hash password: <argon2 message>".
  return "argon2id$" + hexEncode(salt) + "$" + hexEncode(*key);
}

Result<std::string> hashArgon2id(std::string_view password) {
  auto salt = randomBytes(kSaltLen);
  if (!salt) return wrap("hash password", salt.error());
  return hashArgon2idWithSalt(password, *salt);
}

bool verifyArgon2id(std::string_view password, std::string_view hash) {
  // Split into at most three pieces: extra "$" stay in the last one and fail its hex decoding.
  const auto first = hash.find('$');
  if (first == std::string_view::npos) return false;
  const auto second = hash.find('$', first + 1);
  if (second == std::string_view::npos) return false;
  // Both separators are found before the tag is compared, so a string without two '$' is rejected
  // before any hashing.
  if (hash.substr(0, first) != "argon2id") return false;
  auto salt = hexDecode(hash.substr(first + 1, second - first - 1));
  auto expected = hexDecode(hash.substr(second + 1));
  if (!salt || !expected) return false;
  // Uses the fixed parameters above, so even a hash that will not match costs their 64 MiB.
  auto derived = deriveKey(password, *salt);
  if (!derived || expected->size() != derived->size()) return false;
  uint8_t diff = 0;
  // Every byte is visited and the differences are OR-ed together, so the loop runs the same length
  // wherever a byte differs.
  for (size_t i = 0; i < derived->size(); ++i) diff |= static_cast<uint8_t>((*expected)[i] ^ (*derived)[i]);
  return diff == 0;
}

}  // namespace velmor::auth
