// Base64 (standard alphabet, padded, no line breaks) and lowercase hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

std::string base64Encode(std::span<const uint8_t> bytes);
inline std::string base64Encode(std::string_view s) {
  return base64Encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
// Appends the encoding to `out` so large frames are encoded into one buffer without extra copies.
void base64EncodeInto(std::span<const uint8_t> bytes, std::string& out);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Every byte outside the unreserved set (letters, digits, "-._~") as %XX: one path segment or
// query value.
std::string percentEncode(std::string_view s);
// The reverse of percentEncode for any escaped text; nothing when a % is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s);

std::string hexEncode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text);

}  // namespace velmor
