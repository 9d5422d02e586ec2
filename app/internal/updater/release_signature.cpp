#include "app/internal/updater/release_signature.h"

#include <openssl/evp.h>

#include <memory>

#include "common/encoding.h"

namespace velmor::updater {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Error illegalAt(size_t offset) {
  return Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

// A strict Base64 reader for one alphabet and padding rule. Offsets in errors count from the start
// of the text, line breaks included, as other Base64 tools report them.
Result<std::vector<uint8_t>> decodeBase64(std::string_view text, std::string_view alphabet, bool padded) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int have = 0;  // sextets in `acc`
  size_t quantumStart = 0;
  size_t pads = 0;
  size_t lastDataAt = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only completes a quantum of two or three characters, and nothing but line breaks follows it.
      if (!padded || have < 2) return illegalAt(i);
      if (pads == 0) quantumStart = i;
      ++pads;
      if (have + static_cast<int>(pads) > 4) return illegalAt(i);
      continue;
    }
    if (pads > 0) return illegalAt(i);
    const auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) return illegalAt(i);
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    lastDataAt = i;
    if (++have == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      have = 0;
    }
  }
  if (pads > 0 && have + static_cast<int>(pads) != 4) return illegalAt(quantumStart);
  if (padded && have != 0 && pads == 0) return illegalAt(text.size());
  if (have == 1) return illegalAt(lastDataAt);
  if (have == 2) {
    out.push_back(static_cast<uint8_t>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<uint8_t>(acc >> 10));
    out.push_back(static_cast<uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace

Result<PublicKey> parsePublicKey(std::string_view hex) {
  auto bytes = hexDecode(hex);
  if (!bytes || bytes->size() != 32) return Error{"updater: invalid public key"};
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::vector<uint8_t>> decodeSignature(std::string_view text) {
  if (auto raw = decodeBase64(text, kUrlAlphabet, false)) return raw;
  return decodeBase64(text, kStdAlphabet, true);
}

std::string digestText(const Digest& digest) {
  return hexEncode(digest);
}

bool verifyDigestSignature(const PublicKey& key, const Digest& digest, std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no digest of its own: the message is the 32 digest bytes as they are.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace velmor::updater
