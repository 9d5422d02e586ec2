// Base64 as every system's build encodes it: the standard alphabet with padding, and nothing
// malformed accepted.
#include <gtest/gtest.h>

#include "common/encoding.h"

namespace velmor {
namespace {

// Each vector is encoded and decoded back; the three-byte case yields '+' and '/', the characters
// where the standard alphabet differs from the URL-safe one.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648, section 10.
  for (const auto& [clear, encoded] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"},
                                                        {std::string("\xfb\xff\xbf", 3), "+/+/"}}) {
    EXPECT_EQ(base64Encode(clear), encoded) << clear;
    auto back = base64Decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), clear);
  }
}

TEST(Base64, AppendsToWhatTheBufferHolds) {
  std::string out = "data:";
  // The span covers the three bytes of "hi!" without the terminator; the output is appended after
  // the existing "data:" prefix instead of replacing it.
  base64EncodeInto(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hi!"), 3), out);
  EXPECT_EQ(out, "data:aGkh");
}

TEST(Base64, RejectsMalformedText) {
  // Missing padding, padding misplaced or longer than two characters, a trailing newline, a
  // leading space, URL-safe characters and other symbols must each fail to decode.
  for (const char* text :
       {"Zg", "Zg=", "Zm9", "Z===", "=Zg=", "Zg=a", "Zm=v", "Zm9v\n", " Zm9", "Zm-_", "Zm9*"}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

}  // namespace
}  // namespace velmor
