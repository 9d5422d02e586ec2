/*
 * Wraps the argon2 and OpenSSL calls the archive needs. deriveKey turns a password and salt into a
 * 32-byte key. seal encrypts with AES-256-GCM under a fresh 12-byte nonce and appends the 16-byte
 * tag; unseal splits that tag off again and checks it. Each call makes and frees its own cipher
 * context, so no state is kept between calls.
 */
#include "app/internal/book/archive_crypto.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "common/random.h"

namespace velmor::book {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string opensslError() {
  // ERR_get_error gives the earliest queued error. The rest of the queue is then cleared so it
  // does not surface in a later message.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL's lengths are ints; an archive is far below that.
int intSize(size_t n) {
  return static_cast<int>(n);
}

}  // namespace

Result<Key> deriveKey(std::string_view password, const Bytes& salt, const Argon2Params& p) {
  Key key{};
  // argon2id_hash_raw takes time cost, memory in KiB and lanes in that order, hence iterations
  // first.
  const int rc = argon2id_hash_raw(p.iterations, p.memoryKib, p.parallelism, password.data(), password.size(),
                                   salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return Error{std::string("argon2id: ") + argon2_error_message(rc)};
  return key;
}

Result<Bytes> newSalt() {
  return randomBytes(kSaltSize);
}

Result<Sealed> seal(std::string_view plaintext, std::string_view aad, const Key& key) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // This first init only picks the cipher; the key and nonce are given once the IV length is set.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return Error{"aes new cipher: " + opensslError()};
  }
  auto nonce = randomBytes(kNonceSize);
  if (!nonce) return wrap("rand nonce", nonce.error());
  Sealed out;
  out.nonce = std::move(*nonce);
  // Room for the ciphertext, which in GCM is as long as the plaintext, plus the tag written after
  // it.
  out.data.resize(plaintext.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data.data());
  int len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), intSize(aad.size())) != 1) {
    return Error{"aes gcm: " + opensslError()};
  }
  int written = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &len, bytesOf(plaintext), intSize(plaintext.size())) != 1) {
    return Error{"aes gcm: " + opensslError()};
  }
  written = len;
  // In GCM, Final writes no further bytes, but it must run before the tag can be read. The tag
  // lands at dst + plaintext.size(), the last 16 bytes of data.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, intSize(kTagSize), dst + plaintext.size()) != 1) {
    return Error{"aes gcm: " + opensslError()};
  }
  return out;
}

Result<std::string> unseal(std::string_view sealed, std::string_view aad, const Bytes& nonce,
                           const Key& key) {
  const Error refused{"decrypt: message authentication failed"};
  // Checked before any OpenSSL work, and reported as the same authentication failure: a nonce of
  // the wrong length, or data shorter than a tag.
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return refused;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return Error{"aes new cipher: " + opensslError()};
  }
  const size_t n = sealed.size() - kTagSize;
  std::string plain(n, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  // The last 16 bytes are the tag. Example: 100 sealed bytes give 84 bytes of ciphertext and
  // plaintext; exactly 16 give an empty plaintext that is still authenticated.
  Bytes tag(sealed.end() - static_cast<std::ptrdiff_t>(kTagSize), sealed.end());
  int len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), intSize(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, bytesOf(sealed), intSize(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, intSize(kTagSize), tag.data()) != 1) {
    return Error{"aes gcm: " + opensslError()};
  }
  const int written = len;
  if (EVP_DecryptFinal_ex(ctx.get(), dst + written, &len) != 1) {
    // The failed tag check leaves an error queued, so it is cleared here to keep a later
    // opensslError from reporting it. The bytes decrypted into plain are dropped.
    ERR_clear_error();
    return refused;
  }
  return plain;
}

}  // namespace velmor::book
