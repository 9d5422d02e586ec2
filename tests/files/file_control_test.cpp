/*
 * Checks the JSON text form of file-channel control messages in both directions. Each
 * ControlMessage must encode to one exact string, with keys in a fixed order and unset fields left
 * out, and that string must decode back to an equal message. Malformed input must be refused with
 * a specific error text, while unknown keys and null values are skipped. The Sha256 helper is also
 * checked against known digests when its input arrives in pieces.
 */
#include "app/internal/files/file_control.h"

#include <gtest/gtest.h>

#include "common/sha256.h"

namespace velmor::filetransfer {
namespace {

struct EncodeCase {
  ControlMessage msg;
  std::string json;
};

TEST(FileControl, WritesKeysInOrderAndLeavesOutEmptyOnes) {
  const EncodeCase cases[] = {
      {{.type = "offer", .id = "t1", .name = "a.txt", .size = 5, .sha256 = "ab"},
       R"({"type":"offer","id":"t1","name":"a.txt","size":5,"sha256":"ab"})"},
      // An empty file's offer has no size.
      {{.type = "offer", .id = "t1", .name = "e", .sha256 = "e3"},
       R"({"type":"offer","id":"t1","name":"e","sha256":"e3"})"},
      {{.type = "verify", .id = "t1", .ok = true}, R"({"type":"verify","id":"t1","ok":true})"},
      // A failed verification carries no "ok" at all.
      {{.type = "verify", .id = "t1"}, R"({"type":"verify","id":"t1"})"},
      {{.type = "ls", .reqID = "r"}, R"({"type":"ls","reqID":"r"})"},
      {{.type = "ls-result",
        .reqID = "r",
        .path = "docs",
        .entries = {{"x", 3, false, 9}, {"d", 0, true, 0}}},
       R"({"type":"ls-result","reqID":"r","path":"docs","entries":[{"name":"x","size":3,"isDir":false,"modAt":9},)"
       R"({"name":"d","size":0,"isDir":true,"modAt":0}]})"},
      {{.type = "ls-result", .reqID = "r", .entries = {{"x", 1, false, 2}}, .partial = true},
       R"({"type":"ls-result","reqID":"r","entries":[{"name":"x","size":1,"isDir":false,"modAt":2}],"partial":true})"},
      {{.type = "reject", .id = "t", .reason = "no"}, R"({"type":"reject","id":"t","reason":"no"})"},
      {{.type = "pull", .path = "/p"}, R"({"type":"pull","path":"/p"})"},
  };
  // Each case is a round trip. The exact text pins down key order and which fields are left out.
  // Decoding that same text must give back an equal message, so a field the decoder drops, or one
  // the encoder omits while it holds a value, fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.msg), c.json);
    auto back = decodeFileControl(c.json);
    ASSERT_TRUE(back.ok()) << c.json;
    EXPECT_EQ(*back, c.msg) << c.json;
  }
}

TEST(FileControl, RefusesWhatIsNotAMessage) {
  // Errors nest. A bad field inside an element of entries is reported as the field's own error
  // with an "entry: " prefix in front of it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "json: not valid JSON"},
      {"{\"type\":", "json: not valid JSON"},
      {"[1]", "json: not an object"},
      {R"({"type":7})", "json: cannot read type as string"},
      {R"({"type":"offer","size":"5"})", "json: cannot read size as integer"},
      {R"({"type":"verify","ok":1})", "json: cannot read ok as bool"},
      {R"({"type":"ls-result","entries":{}})", "json: cannot read entries as array"},
      {R"({"type":"ls-result","entries":[{"name":1}]})", "entry: json: cannot read name as string"},
  };
  for (const auto& [text, error] : cases) {
    auto m = decodeFileControl(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.errorText(), error) << text;
  }
}

// A null counts as absent, so entries and name stay empty. The unknown "extra" key, even with an
// array value, is passed over without error.
TEST(FileControl, IgnoresUnknownKeysAndNulls) {
  auto m = decodeFileControl(R"({"type":"done","id":"t","extra":[1,2],"entries":null,"name":null})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, (ControlMessage{.type = "done", .id = "t"}));
}

// update may be called any number of times. Feeding 'a' and then 'bc' must give the digest of
// "abc" fed at once, and finishing with nothing fed must also give the known value.
TEST(Sha256, MatchesKnownDigestsFedInPieces) {
  Sha256 empty;
  EXPECT_EQ(empty.finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  const uint8_t a[] = {'a'};
  const uint8_t bc[] = {'b', 'c'};
  abc.update(a);
  abc.update(bc);
  EXPECT_EQ(abc.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmor::filetransfer
