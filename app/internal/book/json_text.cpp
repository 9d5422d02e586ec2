/*
 * Parses outside JSON and writes JSON strings. parseJson runs the limited parser first and, only
 * when that refuses the text, parses it again with ReasonOnly, whose single job is to capture the
 * decoder's message. appendQuoted walks the input byte by byte, using validSequence to decide
 * whether a high byte starts a well-formed UTF-8 sequence that can be copied as it is; jsonQuoted
 * is the same escaping into a fresh string.
 */
#include "app/internal/book/json_text.h"

#include <cstdint>

#include "common/json_parse.h"

namespace velmor::book {
namespace {

// Walks the text without building anything, to learn why the parser refused it.
class ReasonOnly final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Every value callback accepts, so the SAX pass runs until the first syntax error and
  // parse_error is the only place that records anything.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    reason = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    if (auto close = reason.find("] "); reason.starts_with("[json.exception") && close != std::string::npos) {
      reason.erase(0, close + 2);
    }
    // Returning false stops the pass at this first error, so reason holds exactly one message.
    return false;
  }

  std::string reason;
};

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not valid (overlong forms, surrogates and
// values past U+10FFFF included).
size_t validSequence(std::string_view s, size_t i) {
  // Reads bytes as unsigned so that the comparisons with 0x80 to 0xF4 hold even where char is
  // signed.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  // lo and hi bound the second byte: normally 0x80 to 0xBF, narrowed for E0 (no overlong
  // three-byte forms), ED (no surrogates), F0 (no overlong four-byte forms) and F4 (nothing past
  // U+10FFFF); for example ED A0 80 fails because A0 is above 9F.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

Result<nlohmann::json> parseJson(std::string_view text) {
  nlohmann::json j = json::parseLimited(text);
  if (!j.is_discarded()) return j;
  // The second pass has no depth limit, so when it finds no syntax error the refusal is put down
  // to the nesting limit of parseLimited.
  ReasonOnly sax;
  nlohmann::json::sax_parse(text, &sax);
  if (sax.reason.empty()) {
    return Error{"nesting deeper than " + std::to_string(json::kMaxDepth) + " levels"};
  }
  return Error{sax.reason};
}

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        }
        if (c < 0x80) {
          out += static_cast<char>(c);
          break;
        }
        const size_t n = validSequence(s, i);
        if (n == 0) {
          out += "\\ufffd";
          ++i;
          continue;
        }
        // U+2028 and U+2029 end a line in JavaScript source.
        if (n == 3 && c == 0xE2 && static_cast<uint8_t>(s[i + 1]) == 0x80 &&
            (static_cast<uint8_t>(s[i + 2]) == 0xA8 || static_cast<uint8_t>(s[i + 2]) == 0xA9)) {
          out += static_cast<uint8_t>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
          out.append(s.substr(i, n));
        }
        // Multibyte paths advance by n and continue, bypassing the single-byte ++i below.
        i += n;
        continue;
    }
    ++i;
  }
  out += '"';
}

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace velmor::book
