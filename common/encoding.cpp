/*
 * Converts bytes to and from Base64, hexadecimal and percent-escaped text. Base64 packs each
 * 3-byte group into a 24-bit value and splits it into four 6-bit indices into kAlphabet. Decoding
 * maps characters back through kValues, a 256-entry reverse table built at compile time, and
 * rejects any character outside it. Each decoder returns nullopt on malformed input instead of a
 * partial result.
 */
#include "common/encoding.h"

#include <array>

namespace velmor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, -1 for everything else (padding included).
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  // Indexing by the unsigned byte keeps characters above 127 inside the table.
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

// Written out here rather than taken from a crypto library: the platform layer of every system
// needs Base64 (credentials are stored in it), and not every system's build has one.
void base64EncodeInto(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  // Every started 3-byte group yields 4 characters; for example, 5 bytes give 4 * ((5 + 2) / 3) =
  // 8. The string is resized once and filled through a pointer.
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v =
        static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // A 1-byte tail gives two characters plus "==", and a 2-byte tail gives three plus "=". For
  // example, 0x4D gives v = 0x4D0000, indices 19 and 16, so "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v =
        static_cast<uint32_t>(bytes[i]) << 16 | (rest == 2 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  base64EncodeInto(bytes, out);
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Up to two "=" at the very end, and nowhere else.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // A "=" in second-to-last place with a non-"=" last character (as in "AB=C") is rejected here; a
  // "=" anywhere else fails the table lookup below.
  if (pad == 1 && text.size() > 1 && text[text.size() - 2] == '=') return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the final group may carry padding, and padded positions contribute zero bits.
    const size_t data = last ? 4 - pad : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int8_t d = 0;
      if (k < data) {
        d = kValues[static_cast<uint8_t>(text[i + k])];
        if (d < 0) return std::nullopt;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    // Data characters map to bytes as 4 to 3, 3 to 2 and 2 to 1.
    if (data > 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (data > 3) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string hexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // Both letter cases are accepted, although hexEncode emits only lowercase.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    // Bytes are read as unsigned, so values above 127 escape as uppercase %XX; for example, a
    // space becomes "%20" and 0xE9 becomes "%E9".
    const bool unreserved = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                            (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(ch));
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A '%' needs two characters after it, so a trailing "%4" fails; '+' is kept as is rather than
    // read as a space.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = nibble(s[i + 1]);
    const int lo = nibble(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skipping both digits means a decoded '%' is never scanned again.
    i += 2;
  }
  return out;
}

}  // namespace velmor
