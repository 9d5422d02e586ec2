#include "app/internal/auth/unattended_password.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor::auth {
namespace {

// Reference value computed independently with the argon2 command-line tool:
//   echo -n "correct horse" | argon2 0123456789abcdef -id -t 1 -m 16 -p 4 -l 32 -r
constexpr const char* kVectorHash =
    "argon2id$30313233343536373839616263646566$"
    "4d1172cbf9fac7225b066a16fdd82ff6e7f978b755582d1aa0a3fb06197f7f92";

TEST(UnattendedPassword, MatchesFixedVector) {
  const std::string salt = "0123456789abcdef";
  auto h = hashArgon2idWithSalt("correct horse",
                                std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()));
  ASSERT_TRUE(h) << h.errorText();
  EXPECT_EQ(*h, kVectorHash);
  EXPECT_TRUE(verifyArgon2id("correct horse", kVectorHash));
  EXPECT_FALSE(verifyArgon2id("correct horsE", kVectorHash));
}

TEST(UnattendedPassword, FreshSaltEachTimeAndFormatLength) {
  auto a = hashArgon2id("pw");
  auto b = hashArgon2id("pw");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 106u);
  EXPECT_EQ(a->rfind("argon2id$", 0), 0u);
  EXPECT_TRUE(verifyArgon2id("pw", *a));
}

TEST(UnattendedPassword, RejectsMalformedHashes) {
  const std::string key = "4d1172cbf9fac7225b066a16fdd82ff6e7f978b755582d1aa0a3fb06197f7f92";
  const std::string salt = "30313233343536373839616263646566";
  for (const std::string& bad : {
           std::string(""),
           "argon2id$" + salt,                            // two pieces
           "argon2i$" + salt + "$" + key,                 // wrong tag
           "argon2id$" + salt + "$" + key + "$00",        // extra "$" stays in the key piece
           "argon2id$zz$" + key,                          // salt not hex
           "argon2id$" + salt + "$" + key.substr(0, 62),  // 31-byte key
           "argon2id$" + salt + "$" + key + "00",         // 33-byte key
       }) {
    EXPECT_FALSE(verifyArgon2id("correct horse", bad)) << bad;
  }
}

}  // namespace
}  // namespace velmor::auth

namespace velmor::auth {
namespace {

TEST(UnattendedPassword, NewPasswordsAreAtLeastEightCharacters) {
  struct Case {
    std::string password;
    std::string error;  // "" when accepted
  } cases[] = {
      {"", "password cannot be empty"},
      {"1", "password must be at least 8 characters"},
      {"1234567", "password must be at least 8 characters"},
      {"12345678", ""},
      // Seven Cyrillic letters are fourteen bytes but still seven characters.
      {"пароль1", "password must be at least 8 characters"},
      {"пароль12", ""},
  };
  for (const auto& c : cases) {
    const Status st = checkNewPassword(c.password);
    EXPECT_EQ(st.ok() ? std::string() : st.errorText(), c.error) << c.password;
  }
}

}  // namespace
}  // namespace velmor::auth
