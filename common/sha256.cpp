/*
 * Wraps an OpenSSL EVP context set up for SHA-256: the constructor initialises it, update() feeds
 * bytes, and finish() produces the 32-byte digest or its hex form.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "common/encoding.h"

namespace velmor {

struct Sha256::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  // The custom deleter frees the context with EVP_MD_CTX_free, the OpenSSL counterpart of
  // EVP_MD_CTX_new.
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
  // An empty span is skipped, so its possibly null data() is never passed to OpenSSL.
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &len);
  return digest;
}

std::string Sha256::finishHex() {
  return hexEncode(finish());
}

}  // namespace velmor
