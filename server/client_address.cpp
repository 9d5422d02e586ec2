/*
 * Reduces an address to its limit key: IPv4 unchanged, IPv4-mapped IPv6 to dotted IPv4, other IPv6
 * to its /64, and unparsable text unchanged.
 */
#include "server/client_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace velmor::server {

std::string clientAddressKey(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return text;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  char out[INET6_ADDRSTRLEN] = {};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    inet_ntop(AF_INET, bytes.data() + 12, out, sizeof out);
    return out;
  }
  // Zeroes the low 64 bits: "2001:db8:1:2:a:b:c:d" becomes "2001:db8:1:2::/64".
  std::memset(bytes.data() + 8, 0, 8);
  inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
  return std::string(out) + "/64";
}

}  // namespace velmor::server
