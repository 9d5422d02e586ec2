/*
 * Issues device identities: a random nine-digit ID drawn evenly from 100000000 to 999999999, and a
 * random token of which only the SHA-256 hex reaches the store. registerDevice keeps drawing IDs
 * until insertDevice accepts one. verify and deviceForToken hash the presented token and either
 * compare it with the stored hash or look the hash up, so the plain token is never kept
 * server-side.
 */
#include "server/device_auth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <chrono>

#include "common/encoding.h"
#include "common/random.h"

namespace velmor::server {
namespace {

// Collisions are rare (the ID space holds 900 million); a store this full needs an operator anyway.
constexpr int kMaxIdAttempts = 16;

Result<std::string> randomDeviceId() {
  // Rejection sampling keeps all 900 million IDs equally likely.
  constexpr uint32_t kSpan = 900'000'000;
  // The largest multiple of kSpan that fits in 32 bits: UINT32_MAX / 900'000'000 is 4, so kLimit
  // is 3'600'000'000. Values at or above it are drawn again, so each remainder comes from exactly
  // four values.
  constexpr uint32_t kLimit = (UINT32_MAX / kSpan) * kSpan;
  for (;;) {
    auto bytes = randomBytes(4);
    if (!bytes) return bytes.error();
    // The four bytes are read big-endian into one 32-bit value.
    const uint32_t v = (uint32_t{(*bytes)[0]} << 24) | (uint32_t{(*bytes)[1]} << 16) |
                       (uint32_t{(*bytes)[2]} << 8) | uint32_t{(*bytes)[3]};
    // Adding 100'000'000 maps remainders 0..899'999'999 onto 100000000..999999999: always nine
    // digits with a non-zero first, as isDeviceId requires.
    if (v < kLimit) return std::to_string(100'000'000 + v % kSpan);
  }
}

}  // namespace

std::string hashToken(std::string_view token) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), digest);
  return hexEncode(digest);
}

bool isDeviceId(std::string_view id) {
  if (id.size() != 9 || id[0] == '0') return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<IssuedDevice> DeviceAuth::registerDevice(std::string_view appVersion, std::string_view platform) {
  // The token and its hash are made once, and every ID retry reuses them; only the ID changes
  // between attempts.
  IssuedDevice issued{.deviceId = "", .deviceToken = randomToken(32)};
  DeviceRecord rec{.deviceId = "",
                   .tokenHash = hashToken(issued.deviceToken),
                   .appVersion = std::string(appVersion),
                   .platform = std::string(platform),
                   .createdAt = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()};
  // A false from insertDevice means the ID was taken, so another is drawn. A store error ends
  // registration at once.
  for (int attempt = 0; attempt < kMaxIdAttempts; ++attempt) {
    auto id = randomDeviceId();
    if (!id) return wrap("register device", id.error());
    rec.deviceId = *id;
    auto inserted = store_.insertDevice(rec);
    if (!inserted) return wrap("register device", inserted.error());
    if (*inserted) {
      issued.deviceId = rec.deviceId;
      return issued;
    }
  }
  return Error{"register device: no free device ID after " + std::to_string(kMaxIdAttempts) + " attempts"};
}

Result<bool> DeviceAuth::verify(std::string_view deviceId, std::string_view token) {
  // Malformed IDs and empty tokens fail without querying the store.
  if (!isDeviceId(deviceId) || token.empty()) return false;
  auto stored = store_.tokenHash(deviceId);
  if (!stored) return wrap("verify device", stored.error());
  if (!stored->has_value()) return false;
  const std::string given = hashToken(token);
  const std::string& want = **stored;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a hash matched.
  return given.size() == want.size() && CRYPTO_memcmp(given.data(), want.data(), given.size()) == 0;
}

Result<std::optional<std::string>> DeviceAuth::deviceForToken(std::string_view token) {
  // An empty token is answered as "no device" without a store lookup.
  if (token.empty()) return std::optional<std::string>{};
  auto id = store_.deviceByTokenHash(hashToken(token));
  if (!id) return wrap("verify device", id.error());
  return id;
}

}  // namespace velmor::server
