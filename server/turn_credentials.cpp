/*
 * Builds TURN credentials for a device: makeTurnCredentials forms the username, and turnPassword
 * signs it with HMAC-SHA1 under the shared secret and returns the MAC as Base64.
 */
#include "server/turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/encoding.h"

namespace velmor::server {

std::string turnPassword(std::string_view secret, std::string_view username) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const uint8_t*>(username.data()), username.size(), mac, &len);
  return base64Encode(std::span<const uint8_t>(mac, len));
}

TurnCredentials makeTurnCredentials(std::string_view secret, const std::vector<std::string>& urls,
                                    std::string_view deviceId, int64_t nowUnix, std::chrono::seconds ttl) {
  TurnCredentials c;
  c.urls = urls;
  // The expiry comes first, in Unix seconds: nowUnix 1000 with a ttl of 3600 s and device d1 gives
  // "4600:d1".
  c.username = std::to_string(nowUnix + ttl.count()) + ":" + std::string(deviceId);
  c.credential = turnPassword(secret, c.username);
  return c;
}

}  // namespace velmor::server
