/*
 * Derives the account's book key with Argon2id over a salt from the server, then seals and opens
 * saved device passwords with it. A sealed value is kSealedPrefix followed by Base64 of the nonce
 * and then the sealed data, so openPassword must split the bytes at the same place sealPassword
 * joined them.
 */
#include "app/internal/account/book_key.h"

#include "app/internal/book/archive_crypto.h"
#include "common/encoding.h"

namespace velmor::account {
namespace {

// Fixed for good: every device of an account must derive the same key from the same password.
const book::Argon2Params kParams{.memoryKib = 65536, .iterations = 3, .parallelism = 4, .saltB64 = ""};

}  // namespace

Result<BookKey> deriveBookKey(std::string_view password, std::string_view saltB64) {
  auto salt = base64Decode(saltB64);
  // A salt that fails to decode, or decodes to fewer than 16 or more than 64 bytes, is refused
  // before the costly derivation runs.
  if (!salt || salt->size() < 16 || salt->size() > 64) {
    return Error{"book key: the server's salt is not Base64 of 16 to 64 bytes"};
  }
  auto key = book::deriveKey(password, *salt, kParams);
  if (!key) return wrap("book key", key.error());
  return *key;
}

Result<std::string> sealPassword(const BookKey& key, std::string_view contactId, std::string_view clear) {
  if (clear.empty()) return std::string();
  auto sealed = book::seal(clear, contactId, key);
  if (!sealed) return sealed.error();
  // The nonce comes first and the sealed data right after it; openPassword cuts at kNonceSize to
  // take them apart again.
  std::string raw(sealed->nonce.begin(), sealed->nonce.end());
  raw += sealed->data;
  return std::string(kSealedPrefix) + base64Encode(raw);
}

Result<std::string> openPassword(const BookKey& key, std::string_view contactId, std::string_view stored) {
  // A value without the prefix is handed back as stored, so clear passwords from older programs
  // keep working.
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  auto raw = base64Decode(stored.substr(kSealedPrefix.size()));
  // A sealed value always holds at least a nonce and a tag, so anything shorter is refused before
  // the split.
  if (!raw || raw->size() < book::kNonceSize + book::kTagSize) return Error{"sealed password: malformed"};
  const book::Bytes nonce(raw->begin(), raw->begin() + book::kNonceSize);
  const std::string data(raw->begin() + book::kNonceSize, raw->end());
  return book::unseal(data, contactId, nonce, key);
}

}  // namespace velmor::account
