/*
 * Draws bytes from OpenSSL's RAND_bytes and builds UUIDs and hex tokens from them. randomBytes
 * returns an Error carrying OpenSSL's text, while the two string helpers throw std::runtime_error.
 */
#include "common/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "common/encoding.h"

namespace velmor {

Result<std::vector<uint8_t>> randomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return Error{std::string("random source: ") + buf};
  }
  return out;
}

std::string uuid4() {
  auto bytes = randomBytes(16);
  if (!bytes) throw std::runtime_error(bytes.errorText());
  auto& b = *bytes;
  // Sets the version nibble to 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two variant bits to 10.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hexEncode(b);
  // The 32 hex digits are grouped 8-4-4-4-12, which with four hyphens makes 36 characters.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

std::string randomToken(size_t n) {
  auto bytes = randomBytes(n);
  if (!bytes) throw std::runtime_error(bytes.errorText());
  return hexEncode(*bytes);
}

}  // namespace velmor
