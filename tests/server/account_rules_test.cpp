// The account pieces whose inputs are easier to reach directly than through a server process: e-mail
// rules, password hashing, book item decoding, path ids, bearer headers and the limit variables.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "server/account/account_tokens.h"
#include "server/account/book_item.h"
#include "server/account/book_routes.h"
#include "server/account/email.h"
#include "server/account/password_hash.h"
#include "server/config.h"

namespace velmor::server::account {
namespace {

// Each case pairs an input with the address normaliseEmail must return, or nullopt where it must
// refuse. The cases cover trimming of surrounding whitespace, folding of ASCII letters only, the
// 64-byte local part, a domain without a dot, empty domain labels, spaces, control bytes and DEL.
// The streamed input names the failing case.
TEST(EmailTest, NormalisesOrRefuses) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  };
  // A local part of exactly 64 bytes is accepted; the case with one more 'a' is refused.
  const std::string local64(64, 'a');
  // The local part is within its limit here, so only the whole-address length can refuse this
  // case.
  const std::string domain = std::string(185, 'd') + ".example";  // 64 + 1 + 193 = 258 bytes with the '@'
  const Case cases[] = {
      {"Alice@Example.COM", "alice@example.com"},
      {"  bob@example.org\t\n", "bob@example.org"},
      {"o'brien+tag@sub.example.co.uk", "o'brien+tag@sub.example.co.uk"},
      {"ÄRGER@example.de", "Ärger@example.de"},  // ASCII only is folded: no locale decides identity
      {local64 + "@example.com", local64 + "@example.com"},
      {local64 + "a@example.com", std::nullopt},
      {local64 + "@" + domain, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"no-at.example.com", std::nullopt},
      {"two@@example.com", std::nullopt},
      {"a@b@example.com", std::nullopt},
      {"@example.com", std::nullopt},
      {"alice@localhost", std::nullopt},
      {"alice@.example.com", std::nullopt},
      {"alice@example.com.", std::nullopt},
      {"alice@example..com", std::nullopt},
      {"ali ce@example.com", std::nullopt},
      {std::string("alice\x01@example.com"), std::nullopt},
      {"alice@exa\x7fmple.com", std::nullopt},
  };
  // Comparing optionals means a refusal must come back as nullopt, not as an empty string.
  for (const auto& c : cases) EXPECT_EQ(normaliseEmail(c.input), c.want) << c.input;
  // Exactly at the whole-address limit is still an address.
  const std::string at254 = local64 + "@" + std::string(254 - 64 - 1 - 4, 'd') + ".com";
  ASSERT_EQ(at254.size(), 254u);
  EXPECT_EQ(normaliseEmail(at254), at254);
  // One byte more, 255 in all, is refused.
  EXPECT_EQ(normaliseEmail(at254 + "m"), std::nullopt);
}

// Two hashes of one password must differ yet both verify, and only the exact password may match
// either of them.
TEST(PasswordHashTest, Argon2idHashesVerifyOnlyTheirPasswordAndCarryTheirCost) {
  auto a = hashPassword("correct horse battery");
  auto b = hashPassword("correct horse battery");
  ASSERT_TRUE(a) << a.errorText();
  ASSERT_TRUE(b) << b.errorText();
  // The prefix pins the algorithm, version and default cost parameters, so changing the default
  // cost breaks this line.
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_NE(*a, *b);  // fresh salt each time
  EXPECT_TRUE(verifyPassword(*a, "correct horse battery"));
  EXPECT_TRUE(verifyPassword(*b, "correct horse battery"));
  EXPECT_FALSE(verifyPassword(*a, "correct horse batterY"));
  // An empty password, an empty hash and a malformed hash all give false rather than throwing or
  // failing in some other way.
  EXPECT_FALSE(verifyPassword(*a, ""));
  EXPECT_FALSE(verifyPassword("", "correct horse battery"));
  EXPECT_FALSE(verifyPassword("$argon2id$v=19$garbage", "correct horse battery"));
  // Embedded zero bytes are part of the password, not its end.
  auto z = hashPassword(std::string("abc\0def", 7));
  ASSERT_TRUE(z);
  EXPECT_TRUE(verifyPassword(*z, std::string("abc\0def", 7)));
  // If hashing stopped at the zero byte, "abc" would verify here.
  EXPECT_FALSE(verifyPassword(*z, "abc"));
  // A cheaper or dearer hash made earlier still verifies: the text carries its own cost.
  auto cheap = hashPassword("pw-with-other-cost", HashCost{1, 8 * 1024, 1});
  ASSERT_TRUE(cheap);
  EXPECT_TRUE(verifyPassword(*cheap, "pw-with-other-cost"));
}

// issueToken takes the current time in seconds and returns the token for the client, the hash to
// store and the expiry.
TEST(TokenTest, TokensAreRandomHexKeptAsTheirHashAndLastThirtyDays) {
  const IssuedToken a = issueToken(1'000'000);
  const IssuedToken b = issueToken(1'000'000);
  EXPECT_EQ(a.token.size(), 64u);
  // The token holds only lowercase hex digits, 64 of them.
  EXPECT_EQ(a.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.token, b.token);
  // The stored hash has the same length but never equals the token, so the value kept is not the
  // one a client presents.
  EXPECT_EQ(a.hash.size(), 64u);
  EXPECT_NE(a.hash, a.token);
  // 30 days is 30 * 24 * 3600 = 2,592,000 seconds, so the expiry here is 3,592,000.
  EXPECT_EQ(a.expiresAt, 1'000'000 + 30 * 24 * 3600);

  // The scheme word matches in any case. An empty token after the scheme, another scheme and an
  // empty header all give nullopt.
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  EXPECT_EQ(bearerToken("bearer abc"), "abc");
  EXPECT_EQ(bearerToken("BEARER abc"), "abc");
  EXPECT_EQ(bearerToken("Bearer "), std::nullopt);
  EXPECT_EQ(bearerToken("Basic abc"), std::nullopt);
  EXPECT_EQ(bearerToken(""), std::nullopt);
}

// Valid bodies must decode to the expected struct and encode back to the same text. Invalid ones
// must fail with one exact message naming the key at fault.
TEST(BookItemTest, GroupsAndContactsDecodeStrictlyNamingTheKeyAtFault) {
  const std::string group =
      R"({"id":"g1","name":"Work","color":"#ff0000","sortOrder":2,"updatedAt":1700000000})";
  auto g = decodeGroup(group, "g1");
  ASSERT_TRUE(g) << g.errorText();
  EXPECT_EQ(*g, (BookGroup{"g1", "Work", "#ff0000", 2, 1700000000}));
  // Comparing dump() with the input pins both the key order and the number forms of encode's
  // output.
  EXPECT_EQ(encode(*g).dump(), group);

  const std::string contact =
      R"({"id":"c1","deviceId":"123456789","label":"Home","passwordEnc":"v1:AbC+/=","groupId":null,)"
      R"("notes":"","lastConnected":null,"updatedAt":5})";
  auto c = decodeContact(contact, "c1");
  ASSERT_TRUE(c) << c.errorText();
  EXPECT_EQ(*c, (BookContact{"c1", "123456789", "Home", "v1:AbC+/=", std::nullopt, "", std::nullopt, 5}));
  EXPECT_EQ(encode(*c).dump(), contact);

  // Without an id the body takes the path's.
  auto noId = decodeGroup(R"({"name":"","color":"","sortOrder":0,"updatedAt":0})", "path-id");
  ASSERT_TRUE(noId) << noId.errorText();
  EXPECT_EQ(noId->id, "path-id");

  struct Case {
    std::string body;
    std::string pathId;
    std::string error;
  };
  // 4097 is one byte past the 4096-byte limit named in the expected error.
  const std::string longText(4097, 'x');
  const Case groupCases[] = {
      {"not json", "g1", "the body must be a JSON object"},
      {"[]", "g1", "the body must be a JSON object"},
      {R"({"id":"other","name":"","color":"","sortOrder":0,"updatedAt":0})", "g1",
       "id in the body differs from the id in the path"},
      {R"({"id":7,"name":"","color":"","sortOrder":0,"updatedAt":0})", "7",
       "id in the body differs from the id in the path"},
      {R"({"color":"","sortOrder":0,"updatedAt":0})", "g1", "name is missing"},
      {R"({"name":5,"color":"","sortOrder":0,"updatedAt":0})", "g1", "name must be a string"},
      {R"({"name":")" + longText + R"(","color":"","sortOrder":0,"updatedAt":0})", "g1",
       "name is longer than 4096 bytes"},
      {R"({"name":"","color":"","sortOrder":1.5,"updatedAt":0})", "g1", "sortOrder must be a whole number"},
      {R"({"name":"","color":"","sortOrder":"1","updatedAt":0})", "g1", "sortOrder must be a whole number"},
      {R"({"name":"","color":"","sortOrder":0,"updatedAt":18446744073709551615})", "g1",
       "updatedAt must be a whole number"},
      {R"({"name":"","color":"","sortOrder":0})", "g1", "updatedAt is missing"},
      {R"({"name":"","color":"","sortOrder":0,"updatedAt":0})", std::string(129, 'i'),
       "id must be 1 to 128 bytes of UTF-8 text"},
      {R"({"name":"","color":"","sortOrder":0,"updatedAt":0})", "g\xff",
       "id must be 1 to 128 bytes of UTF-8 text"},
  };
  for (const auto& c : groupCases) {
    auto r = decodeGroup(c.body, c.pathId);
    // ASSERT ends the test at the first case that wrongly decodes, before errorText is read from a
    // success.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.errorText(), c.error) << c.body;
  }
  // base holds the remaining contact fields in valid form, so each case below changes just one
  // key.
  const std::string base = R"("deviceId":"1","label":"","notes":"","lastConnected":null,"updatedAt":1)";
  // The limits here are 128 bytes for groupId and 8192 bytes for passwordEnc; a missing
  // passwordEnc fails even though groupId is present.
  const Case contactCases[] = {
      {R"({"passwordEnc":"","groupId":5,)" + base + "}", "c", "groupId must be a string"},
      {R"({"passwordEnc":"","groupId":")" + std::string(129, 'g') + R"(",)" + base + "}", "c",
       "groupId is longer than 128 bytes"},
      {R"({"passwordEnc":")" + std::string(8193, 'p') + R"(","groupId":null,)" + base + "}", "c",
       "passwordEnc is longer than 8192 bytes"},
      {R"({"groupId":null,)" + base + "}", "c", "passwordEnc is missing"},
      {R"({"passwordEnc":"","groupId":null,"deviceId":"1","label":"","notes":"","lastConnected":"x","updatedAt":1})",
       "c", "lastConnected must be a whole number"},
  };
  for (const auto& c : contactCases) {
    auto r = decodeContact(c.body, c.pathId);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.errorText(), c.error) << c.body;
  }
  // The largest sealed password fits.
  auto big =
      decodeContact(R"({"passwordEnc":")" + std::string(8192, 'p') + R"(","groupId":"g",)" + base + "}", "c");
  ASSERT_TRUE(big) << big.errorText();
  EXPECT_EQ(big->groupId, "g");
}

// %2F decodes to '/', so an id may hold a slash, and '+' stays '+' because this is not form
// decoding. Lowercase hex is accepted. A lone '%', a cut-off escape and non-hex digits are
// refused.
TEST(BookItemTest, PathIdsArePercentDecodedAsOneSegment) {
  EXPECT_EQ(decodePathSegment("abc"), "abc");
  EXPECT_EQ(decodePathSegment("a%2Fb%20c"), "a/b c");
  EXPECT_EQ(decodePathSegment("a+b"), "a+b");
  EXPECT_EQ(decodePathSegment("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(decodePathSegment("%"), std::nullopt);
  EXPECT_EQ(decodePathSegment("ab%2"), std::nullopt);
  EXPECT_EQ(decodePathSegment("%zz"), std::nullopt);
}

TEST(AccountConfigTest, SignUpAndSignInLimitsHaveDefaultsAndVariables) {
  // load turns a map into the lookup function loadConfig takes; any name not in the map gives
  // nullopt, so its default applies.
  const auto load = [](std::map<std::string, std::string> vars) {
    // The lambda captures a copy of vars, so it owns what it looks up.
    return loadConfig([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  auto defaults = load({});
  ASSERT_TRUE(defaults);
  // perSecond is multiplied by 60 to compare per-minute figures: 10 a minute for sign-up and
  // sign-in, 5 a minute per account. The burst is 10 for all three.
  EXPECT_DOUBLE_EQ(defaults->signupRate.perSecond * 60, 10);
  EXPECT_EQ(defaults->signupRate.burst, 10);
  EXPECT_DOUBLE_EQ(defaults->signinRate.perSecond * 60, 10);
  EXPECT_EQ(defaults->signinRate.burst, 10);
  EXPECT_DOUBLE_EQ(defaults->signinAccountRate.perSecond * 60, 5);
  EXPECT_EQ(defaults->signinAccountRate.burst, 10);

  // "2:3" sets 2 a minute with burst 3, and "0" turns sign-in limiting off. A bare "6" for the
  // account limit yields burst 12 here.
  auto set = load(
      {{"VELMOR_SIGNUP_LIMIT", "2:3"}, {"VELMOR_SIGNIN_LIMIT", "0"}, {"VELMOR_SIGNIN_ACCOUNT_LIMIT", "6"}});
  ASSERT_TRUE(set) << set.errorText();
  EXPECT_DOUBLE_EQ(set->signupRate.perSecond * 60, 2);
  EXPECT_EQ(set->signupRate.burst, 3);
  EXPECT_TRUE(set->signinRate.off());
  EXPECT_DOUBLE_EQ(set->signinAccountRate.perSecond * 60, 6);
  EXPECT_EQ(set->signinAccountRate.burst, 12);

  // One value that cannot be parsed fails the whole load, and the error text names the variable.
  auto bad = load({{"VELMOR_SIGNIN_ACCOUNT_LIMIT", "often"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.errorText().find("VELMOR_SIGNIN_ACCOUNT_LIMIT"), std::string::npos);
}

}  // namespace
}  // namespace velmor::server::account
