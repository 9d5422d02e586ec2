// The encrypted archive: round trips, what fails like a wrong password, what is refused before any
// key is derived, the container's own errors, and agreement with a reader and writer made apart
// from the program (tests/book/independent_archive.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/internal/book/archive.h"
#include "app/internal/book/import_merge.h"
#include "app/internal/book/zip_entries.h"
#include "tests/book/book_fixture.h"
#include "tests/support/run_command.h"

namespace velmor::book {
namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;
using testing::StartsWith;

// The one password every archive in this file is written and opened with, unless a case changes
// it.
constexpr const char* kPassword = "correct horse";
// The one error text for a wrong password and for every alteration of a sealed archive. A test
// compares it whole, so a wrong password cannot be told apart from a changed byte.
constexpr const char* kRefused = "wrong password or corrupted file: decrypt: message authentication failed";
// Cheap parameters for the tests that are about everything but the key's cost.
const Argon2Params kQuick{64, 1, 1, {}};

// The document round-trips compare against: a time with a fraction, one group with a nonzero sort
// order, and one contact with every optional field unset. Text with markup characters and escaped
// bytes sits in the device id, names and password, so encoding has to carry it through unchanged.
BookExport sampleBook() {
  // The fields run format, version, export time (seconds, nanoseconds, zero), source device id,
  // then the groups and contacts filled in below.
  BookExport doc{
      "zpq-book", 1, Timestamp{1'700'000'000, 123'450'000, 0}, "<dev&id>\xe2\x80\xa8\xe2\x80\xa9 \"q\"\x01",
      {},         {}};
  doc.groups = {{"g1", "Home", "#22c55e", 0}, {"g2", "Работа <b>", "#3b82f6", 3}};
  doc.contacts = {
      {"c1", "111111111", "Desk & chair", "g1", "notes\nwith lines", Timestamp::fromUnix(1'600'000'000),
       "pw \xf0\x9f\x94\x91"},
      {"c2", "222222222", "", std::nullopt, "", std::nullopt, ""},
  };
  return doc;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error, so a caller's later assertion is what fails.
std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream truncates any earlier file and closes at the end of the statement, so the
  // bytes are on disk before the next line reads them.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns the first entry named manifest.json, or an empty string when there is none.
std::string manifestOf(const std::string& archive) {
  const auto entries = readZip(archive).value();
  for (const auto& e : entries) {
    if (e.name == "manifest.json") return e.data;
  }
  return {};
}

// The archive with its entries changed by `edit`, packed again.
std::string rezip(const std::string& archive, const std::function<void(std::vector<ZipEntry>&)>& edit) {
  // Entries keep their order through the edit and the rewrite, so index 0 stays the manifest and
  // index 1 stays the payload in the edits below.
  auto entries = readZip(archive).value();
  edit(entries);
  std::vector<NewZipEntry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back({e.name, e.name, e.data});
  return writeZip(out).value();
}

// The manifest is parsed as ordered_json, so untouched keys keep their order and only the edited
// value differs. Every entry named manifest.json is rewritten with `indent`.
std::string withManifest(const std::string& archive, const std::function<void(ordered_json&)>& edit,
                         int indent = 2) {
  return rezip(archive, [&](std::vector<ZipEntry>& entries) {
    for (auto& e : entries) {
      if (e.name != "manifest.json") continue;
      auto m = ordered_json::parse(e.data);
      edit(m);
      e.data = m.dump(indent);
    }
  });
}

// Debian's own Python, not whatever python3 comes first on the PATH: its python3-argon2 and
// python3-cryptography are what the bootstrap installs.
test::CommandRun independent(const std::vector<std::string>& args) {
  // The script's path comes from the source directory fixed at build time, so the test does not
  // depend on its working directory.
  std::vector<std::string> all{std::string(VELMOR_SOURCE_DIR) + "/tests/book/independent_archive.py"};
  all.insert(all.end(), args.begin(), args.end());
  return test::runCommand("/usr/bin/python3", all);
}

TEST(EncryptedArchive, AnExportedBookImportsIntoAnEmptyBookWithItsPasswords) {
  test::BookFixture from;
  auto home = from.store().addGroup("Home", "#22c55e");
  ASSERT_TRUE(home);
  ASSERT_TRUE(from.store().addContact("111111111", "Desk", "pw1", home->id, "upstairs"));
  ASSERT_TRUE(from.store().addContact("222222222", "Lab", "", std::nullopt, ""));
  auto doc = buildExport(from.store(), "987654321", Passwords::kInclude, Timestamp{1'700'000'000, 5, 0});
  ASSERT_TRUE(doc);

  auto archive = writeEncrypted(kPassword, *doc);
  ASSERT_TRUE(archive) << archive.errorText();
  auto opened = readArchive(*archive);
  ASSERT_TRUE(opened) << opened.errorText();
  // The salt is random, so it is copied from the archive itself; only the three default costs
  // (65536 KiB first) are really checked.
  EXPECT_EQ(opened->manifest.argon2, (Argon2Params{65536, 3, 4, opened->manifest.argon2.saltB64}));
  EXPECT_EQ(opened->manifest.exportedAt, doc->exportedAt);
  EXPECT_EQ(opened->manifest.sourceDeviceId, "987654321");

  test::BookFixture to;
  auto result = importEncrypted(to.store(), *archive, kPassword, Strategy::kSkip);
  ASSERT_TRUE(result) << result.errorText();
  EXPECT_EQ(result->added, 2);
  auto contacts = to.store().listContacts().value();
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0].label, "Desk");
  EXPECT_EQ(contacts[0].password, "pw1");
  EXPECT_EQ(contacts[0].notes, "upstairs");
  EXPECT_EQ(to.store().listGroups().value().front().name, "Home");
  EXPECT_EQ(contacts[0].groupId, to.store().listGroups().value().front().id);
  EXPECT_EQ(contacts[1].password, "");

  // A second export of the same book has its own salt and nonce, and opens as well.
  auto again = writeEncrypted(kPassword, *doc);
  ASSERT_TRUE(again);
  // The whole archive differs as well as its salt and nonce, so no two exports of one book produce
  // the same bytes.
  EXPECT_NE(*again, *archive);
  auto reopened = readArchive(*again).value().manifest;
  EXPECT_NE(reopened.argon2.saltB64, opened->manifest.argon2.saltB64);
  EXPECT_NE(reopened.nonceB64, opened->manifest.nonceB64);
  // Previewing decrypts without importing: it only counts the 1 group and 2 contacts.
  auto preview = previewEncrypted(*again, kPassword);
  ASSERT_TRUE(preview) << preview.errorText();
  EXPECT_EQ(preview->groups, 1);
  EXPECT_EQ(preview->contacts, 2);
}

TEST(EncryptedArchive, AWrongPasswordAndEveryAlterationFailAlike) {
  const std::string good = writeEncrypted(kPassword, sampleBook(), kQuick).value();
  // The unaltered archive opens first, so every failure below comes from its one change and not
  // from the archive itself.
  ASSERT_TRUE(decryptArchive(good, kPassword));
  auto flipPayload = [&] {
    // Entry 1 is the payload. Flipping the low bit of its fourth byte keeps the ZIP valid, so the
    // failure has to come from decryption.
    return rezip(good, [](std::vector<ZipEntry>& entries) { entries[1].data[3] ^= 0x01; });
  };
  // Changes one string field of the manifest in place, keeping the others. It gives the cases
  // below that alter only manifest text and leave the payload untouched.
  auto manifestString = [&](const char* key, const std::function<void(std::string&)>& edit) {
    return withManifest(good, [&](ordered_json& m) {
      std::string v = m[key];
      edit(v);
      m[key] = v;
    });
  };
  // Changing exported_at, source_device_id, nonce_b64 or cipher each ends in the authentication
  // failure, so all four are bound to the payload's check rather than merely read.
  struct Case {
    std::string what;
    std::string archive;
    std::string password;
  } cases[] = {
      {"wrong password", good, "Correct horse"},
      {"empty password", good, ""},
      {"exported_at changed", manifestString("exported_at", [](std::string& v) { v[3] = '4'; }), kPassword},
      // The same instant written in another zone reads back in that zone, so it is another value.
      {"exported_at in another zone",
       manifestString("exported_at", [](std::string& v) { v = "2023-11-15T00:13:20.12345+02:00"; }),
       kPassword},
      {"source_device_id changed", manifestString("source_device_id", [](std::string& v) { v[1] = 'x'; }),
       kPassword},
      {"nonce changed", manifestString("nonce_b64", [](std::string& v) { v[0] = v[0] == 'A' ? 'B' : 'A'; }),
       kPassword},
      {"cipher renamed", manifestString("cipher", [](std::string& v) { v = "aes-128-gcm"; }), kPassword},
      {"payload byte changed", flipPayload(), kPassword},
  };
  // Each case has to give exactly kRefused, not just any failure.
  for (const auto& c : cases) {
    auto doc = decryptArchive(c.archive, c.password);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_EQ(doc.errorText(), kRefused) << c.what;
  }
}

// Reindenting and reordering leave the values the same, so whatever binds the manifest to the
// payload does not depend on its exact bytes.
TEST(EncryptedArchive, AReindentedOrReorderedManifestStillOpens) {
  const std::string good = writeEncrypted(kPassword, sampleBook(), kQuick).value();
  // nlohmann::json (unordered) writes keys in alphabetical order.
  for (int indent : {-1, 0, 4}) {
    auto changed = rezip(good, [&](std::vector<ZipEntry>& entries) {
      // Indent -1 writes the most compact form, 0 puts each value on its own line without indent,
      // and 4 widens the default 2. Each also reorders keys alphabetically.
      entries[0].data = nlohmann::json::parse(entries[0].data).dump(indent);
    });
    // Guards against an edit that changed nothing, which would let the case pass without testing
    // anything.
    ASSERT_NE(manifestOf(changed), manifestOf(good));
    auto doc = decryptArchive(changed, kPassword);
    ASSERT_TRUE(doc) << indent << ": " << doc.errorText();
    EXPECT_EQ(*doc, sampleBook());
  }
  // A fraction with trailing zeros is the same value, and is written back without them.
  auto padded =
      withManifest(good, [](ordered_json& m) { m["exported_at"] = "2023-11-14T22:13:20.123450000Z"; });
  auto doc = decryptArchive(padded, kPassword);
  ASSERT_TRUE(doc) << doc.errorText();
}

TEST(EncryptedArchive, ManifestsOutsideWhatThisProgramReadsAreRefusedBeforeAnyKey) {
  const std::string good = writeEncrypted(kPassword, sampleBook(), kQuick).value();
  // Sets one numeric field under "argon2" in the manifest. It gives the cases that push each cost
  // past its bounds.
  auto argon2 = [&](const char* key, uint64_t value) {
    return withManifest(good, [&](ordered_json& m) { m["argon2"][key] = value; });
  };
  struct Case {
    std::string what;
    std::string archive;
    std::string error;
  } cases[] = {
      {"version 2", withManifest(good, [](ordered_json& m) { m["version"] = 2; }), "unsupported version 2"},
      {"other format", withManifest(good, [](ordered_json& m) { m["format"] = "zpq-book"; }),
       "unexpected format \"zpq-book\""},
      {"2 GiB of memory", argon2("memory_kib", 2u << 20),
       "argon2 parameters refused: memory_kib 2097152 is more than 1048576"},
      // Argon2 itself would refuse zero iterations with its own text; the bound answers first.
      {"no iterations", argon2("iterations", 0),
       "argon2 parameters refused: iterations 0 is not between 1 and 10"},
      {"11 iterations", argon2("iterations", 11),
       "argon2 parameters refused: iterations 11 is not between 1 and 10"},
      {"no lanes", argon2("parallelism", 0),
       "argon2 parameters refused: parallelism 0 is not between 1 and 16"},
      {"17 lanes", argon2("parallelism", 17),
       "argon2 parameters refused: parallelism 17 is not between 1 and 16"},
      {"less than a lane's memory", argon2("memory_kib", 7),
       "argon2 parameters refused: memory_kib 7 is less than 8 per lane"},
      {"lanes beyond 8 bits", argon2("parallelism", 300),
       "parse manifest: json: cannot read parallelism as an unsigned 8-bit integer"},
      {"memory beyond 32 bits", argon2("memory_kib", 1ull << 32),
       "parse manifest: json: cannot read memory_kib as an unsigned 32-bit integer"},
      {"not JSON", rezip(good, [](std::vector<ZipEntry>& e) { e[0].data = "{"; }),
       "parse manifest: parse error at line 1, column 2"},
  };
  for (const auto& c : cases) {
    // The manifest alone is enough to refuse these archives; readArchive takes no password.
    auto opened = readArchive(c.archive);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_THAT(opened.errorText(), StartsWith(c.error)) << c.what;
    auto doc = decryptArchive(c.archive, kPassword);
    ASSERT_FALSE(doc) << c.what;
    // Decrypting fails with the same text as reading the manifest, so it refuses before deriving
    // any key.
    EXPECT_EQ(doc.errorText(), opened.errorText()) << c.what;
  }
}

TEST(EncryptedArchive, TheContainerIsReadEntryByEntry) {
  test::TempDir dir;
  const std::string good = writeEncrypted(kPassword, sampleBook(), kQuick).value();
  auto drop = [&](const std::string& name) {
    return rezip(good, [&](std::vector<ZipEntry>& entries) {
      std::erase_if(entries, [&](const ZipEntry& e) { return e.name == name; });
    });
  };
  struct Case {
    std::string what;
    std::string archive;
    std::string error;
  } cases[] = {
      {"not a ZIP", "just some text", "open zip: Not a zip archive"},
      {"no payload", drop("payload.bin"), "payload.bin not found in archive"},
      {"no entries of its own",
       rezip(good,
             [](std::vector<ZipEntry>& e) {
               // With neither entry present, the missing manifest is reported, not the payload.
               e = {{"other.txt", "x"}};
             }),
       "manifest.json not found in archive"},
      {"an empty payload", rezip(good, [](std::vector<ZipEntry>& e) { e[1].data.clear(); }),
       "payload.bin not found in archive"},
  };
  for (const auto& c : cases) {
    auto doc = decryptArchive(c.archive, kPassword);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_EQ(doc.errorText(), c.error) << c.what;
  }

  // Other entries are read and ignored; of two entries of one name the later one counts. libzip
  // writes no two entries of one name, so the first one's name is changed afterwards (names are not
  // covered by the CRC).
  auto extra = rezip(good, [](std::vector<ZipEntry>& e) {
    // "payload.biX" differs from the real name only in its last character, and it comes before the
    // real payload.
    e.insert(e.begin(), {"payload.biX", "an earlier payload"});
    e.push_back({"notes/readme.txt", "hello"});
  });
  // "payload.bi" is 10 characters, so at + 10 is the X. Each occurrence is changed, covering every
  // place the file stores the name, which leaves two entries called payload.bin.
  for (size_t at; (at = extra.find("payload.biX")) != std::string::npos;) extra[at + 10] = 'n';
  // The renamed entry is now first. The archive still opening shows that the later, real payload
  // is the one read.
  ASSERT_EQ(readZip(extra).value()[0].name, "payload.bin");
  auto doc = decryptArchive(extra, kPassword);
  ASSERT_TRUE(doc) << doc.errorText();
  EXPECT_EQ(*doc, sampleBook());

  // Stored entries open too; a stored entry with a changed byte fails its CRC-32 check.
  writeFile(dir / "deflated.rabkp", good);
  // The independent script copies the archive with its entries stored uncompressed. Stored payload
  // bytes appear verbatim in the file, so they can be found and damaged.
  ASSERT_EQ(independent({"store", (dir / "deflated.rabkp").string(), (dir / "stored.rabkp").string()}).status,
            0);
  std::string stored = fileText(dir / "stored.rabkp");
  ASSERT_TRUE(decryptArchive(stored, kPassword));
  const std::string payload = readZip(good).value()[1].data;
  const auto at = stored.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit inside the stored payload breaks its CRC-32. The error comes from reading the
  // entry, before decryption is tried.
  stored[at + 5] ^= 0x40;
  auto damaged = decryptArchive(stored, kPassword);
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.errorText(), StartsWith("read payload.bin: "));
  EXPECT_THAT(damaged.errorText(), HasSubstr("CRC"));
}

TEST(EncryptedArchive, AnIndependentReaderOpensOursAndWeOpenAnIndependentWritersArchive) {
  test::TempDir dir;
  // A password with non-ASCII and markup characters checks that both sides derive the key from the
  // same bytes.
  const std::string password = "pässwörd <&> \xe2\x80\xa8";
  const BookExport doc = sampleBook();

  // Ours, with the parameters every export uses, read by the other side byte for byte.
  writeFile(dir / "ours.rabkp", writeEncrypted(password, doc).value());
  // The independent reader prints the decrypted book's JSON, which decodeBook parses so it can be
  // compared field by field.
  auto read = independent({"read", (dir / "ours.rabkp").string(), password});
  ASSERT_EQ(read.status, 0) << read.out;
  auto theirs = decodeBook(read.out);
  ASSERT_TRUE(theirs) << theirs.errorText();
  EXPECT_EQ(*theirs, doc);

  // Theirs, with parameters of its own choosing, read by us.
  writeFile(dir / "doc.json", encodeBook(doc, 2));
  auto wrote = independent(
      {"write", (dir / "theirs.rabkp").string(), password, (dir / "doc.json").string(), "32768", "2", "2"});
  ASSERT_EQ(wrote.status, 0) << wrote.out;
  const std::string archive = fileText(dir / "theirs.rabkp");
  auto opened = readArchive(archive);
  ASSERT_TRUE(opened) << opened.errorText();
  EXPECT_EQ(opened->manifest.argon2.memoryKib, 32768u);
  auto back = decryptArchive(archive, password);
  ASSERT_TRUE(back) << back.errorText();
  EXPECT_EQ(*back, doc);
  // A password that is only a prefix of the real one is refused with the same text as any wrong
  // password.
  EXPECT_EQ(decryptArchive(archive, "pässwörd").errorText(), kRefused);
}

}  // namespace
}  // namespace velmor::book
