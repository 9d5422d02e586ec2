/*
 * Computes SHA-256 through OpenSSL's EVP digest interface: the constructor starts a context,
 * update feeds pieces in order, and finishHex finalizes it once and hex-encodes the digest.
 */
#include "app/internal/files/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "common/encoding.h"

namespace velmor::filetransfer {

// Keeps the OpenSSL context out of the header; Free releases it with EVP_MD_CTX_free when the
// Sha256 goes.
struct Sha256::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // Only an allocation failure makes these fail; there is no sensible digest to go on with.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  // Empty pieces are skipped.
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), digest, &len);
  return hexEncode(std::span<const uint8_t>(digest, len));
}

}  // namespace velmor::filetransfer
