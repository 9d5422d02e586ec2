// Release signatures against an Ed25519 implementation made apart from the program (Python's
// cryptography package, tests/updater/independent_release.py), both ways, and the publishing
// path as an operator runs it: a real .deb, scripts/sign-release writing the release file, the
// real server publishing it, and the updater accepting what it fetched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/internal/updater/updater.h"
#include "tests/server/support/server_process.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/release_fixture.h"

namespace velmor::updater {
namespace {

using test::PackageHost;
using test::ReleaseKey;

using test::CommandRun;

// Errors go into the output too, so that a failed run says why.
CommandRun run(const std::string& program, const std::vector<std::string>& args) {
  return test::runCommand(program, args, /*withStderr=*/true);
}

// Debian's own Python, whose python3-cryptography the bootstrap installs.
CommandRun independent(const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(VELMOR_SOURCE_DIR) + "/tests/updater/independent_release.py"};
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/python3", all);
}

// The outside implementation signs a 150 KiB sample package and reports its key, the digest and
// the signature in both encodings. The updater must then accept the download with either encoding
// and store exactly the served bytes.
TEST(IndependentSignatures, PackagesSignedElsewhereAreAcceptedInBothSignatureForms) {
  test::TempDir dir;
  const std::string package = test::samplePackage(150 * 1024, 11);
  std::ofstream(dir / "p.deb", std::ios::binary) << package;
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  // On success the helper prints one JSON object on stdout. The fields read below are public_key,
  // sha256, signature_url and signature_std. On failure the merged output explains the assertion.
  const CommandRun signed_ = independent({"sign", seed, (dir / "p.deb").string()});
  ASSERT_EQ(signed_.status, 0) << signed_.out;
  const auto made = nlohmann::json::parse(signed_.out);
  // The published test vector's public key for this seed (RFC 8032, test 1).
  EXPECT_EQ(made["public_key"], "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The updater compares digests as text, so the helper's hex must equal the fixture's own digest
  // character for character.
  EXPECT_EQ(made["sha256"], test::sha256Hex(package));

  PackageHost host;
  host.put("/p.deb", package);
  // Each encoding gets a fresh Updater that trusts only the helper's key. Only download is called
  // here, so only the package host's URL is used.
  for (const char* form : {"signature_url", "signature_std"}) {
    auto u = Updater::create("http://127.0.0.1:1", "0.41.2", made["public_key"].get<std::string>(),
                             dir / "updates")
                 .value();
    // The release fields are given in the order version, url, sha256, signature, the same order
    // ReleaseKey::describe uses.
    auto path = u->download({}, {"0.42.0", host.url("/p.deb"), made["sha256"], made[form]});
    ASSERT_TRUE(path) << form << ": " << path.errorText();
    EXPECT_EQ(test::fileBytes(*path), package);
  }
}

// The reverse direction: ReleaseKey signs here and the helper verifies. Its exit status is 0 when
// it accepts a signature and 1 when it refuses one.
TEST(IndependentSignatures, SignaturesMadeHereVerifyElsewhereOnlyOverTheDigest) {
  ReleaseKey key(0x55);
  const std::string package = test::samplePackage(10 * 1024, 5);
  const std::string digest = test::sha256Hex(package);
  // The signed message is the raw 32 digest bytes, not their hex text and not the package itself.
  const std::string overDigest = key.sign(test::sha256Raw(package));
  for (const std::string& form : {test::base64Url(overDigest), test::base64Std(overDigest)}) {
    const CommandRun ok = independent({"verify", key.publicHex(), digest, form});
    EXPECT_EQ(ok.status, 0) << ok.out;
  }
  // This is a valid Ed25519 signature over the whole package. It must still be refused when
  // checked against the digest, because releases sign only the digest.
  const CommandRun overBytes =
      independent({"verify", key.publicHex(), digest, test::base64Url(key.sign(package))});
  EXPECT_EQ(overBytes.status, 1) << overBytes.out;
  // A different seed byte gives a different key pair, so a genuine signature must fail under the
  // other public key.
  ReleaseKey other(0x66);
  const CommandRun wrongKey = independent({"verify", other.publicHex(), digest, test::base64Url(overDigest)});
  EXPECT_EQ(wrongKey.status, 1) << wrongKey.out;
}

// A minimal real Debian package of our name, built with dpkg-deb.
std::filesystem::path buildDeb(const std::filesystem::path& dir, const std::string& version,
                               const std::string& arch) {
  // The staging tree needs DEBIAN/control for dpkg-deb, plus one documentation file so the package
  // carries a payload.
  const auto root = dir / "pkgroot";
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr/share/doc/velmor-desktop");
  std::ofstream(root / "DEBIAN/control")
      << "Package: velmor-desktop\nVersion: " << version << "\nArchitecture: " << arch
      << "\nMaintainer: Test <t@example.invalid>\nDescription: test\n";
  std::ofstream(root / "usr/share/doc/velmor-desktop/README") << "release " << version << "\n";
  // The name follows name_version_arch.deb, for example velmor-desktop_0.43.0_amd64.deb on amd64.
  // The publishing test expects the downloaded copy to keep this exact name.
  const auto deb = dir / ("velmor-desktop_" + version + "_" + arch + ".deb");
  // --root-owner-group records every file as owned by root in the archive, so the build works
  // without root rights.
  const CommandRun built = run("dpkg-deb", {"--root-owner-group", "--build", root.string(), deb.string()});
  // EXPECT rather than ASSERT, because this helper returns a value. A failed build then also shows
  // up as a missing or broken package further on.
  EXPECT_EQ(built.status, 0) << built.out;
  return deb;
}

// The operator's path from start to end: make a key, build a real .deb, sign it into a release
// file twice, serve that file with the real server, then check and download with the updater. The
// same release is also checked against a key it was not signed with.
TEST(Publishing, AReleaseSignedByTheScriptIsPublishedByTheServerAndAcceptedByTheUpdater) {
  test::TempDir dir;
  const std::string script = std::string(VELMOR_SOURCE_DIR) + "/scripts/sign-release";
  const auto keyFile = dir / "release-key.pem";
  // --new-key writes the key file and prints the public key on its first line. That is 64 hex
  // characters, for a 32-byte Ed25519 key.
  const CommandRun made = run(script, {"--new-key", keyFile.string()});
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string publicKey = made.out.substr(0, made.out.find('\n'));
  ASSERT_EQ(publicKey.size(), 64u) << made.out;
  // Reading the key back from the file must give the printed public key, trailing newline
  // included.
  EXPECT_EQ(run(script, {"--public-key", keyFile.string()}).out, publicKey + "\n");

  // The release is published for this machine's architecture, so the server offers it to the
  // updater below.
  const std::string arch = machineArch();
  const auto deb = buildDeb(dir.path(), "0.43.0", arch);
  PackageHost host;
  host.put("/downloads/" + deb.filename().string(), test::fileBytes(deb));
  const auto releaseFile = dir / "releases.json";
  // An entry of another system stays; signing the same version again replaces its entry.
  std::ofstream(releaseFile)
      << R"([{"os":"windows","arch":"amd64","version":"9.0.0","url":"https://x/y.exe",)"
      << R"("sha256":")" << std::string(64, 'e') << R"(","signature":"c2ln"}])";
  // Signing the same version twice must leave one entry for it, not two.
  for (int i = 0; i < 2; ++i) {
    const CommandRun signedRun = run(script, {"--key", keyFile.string(), "--url", host.url("/downloads/"),
                                              "--release-file", releaseFile.string(), deb.string()});
    ASSERT_EQ(signedRun.status, 0) << signedRun.out;
  }
  const auto published = nlohmann::json::parse(test::fileBytes(releaseFile));
  // The Windows entry keeps index 0 and the Linux release sits last at index 1.
  ASSERT_EQ(published.size(), 2u) << published.dump(2);
  EXPECT_EQ(published[1]["version"], "0.43.0");
  EXPECT_EQ(published[1]["arch"], arch);
  EXPECT_EQ(published[1]["os"], "linux");
  EXPECT_EQ(published[1]["sha256"], test::sha256Hex(test::fileBytes(deb)));

  testsupport::ServerProcess server(VELMOR_BIN_DIR, {.env = {{"VELMOR_RELEASE_FILE", releaseFile.string()}}});
  // Version 0.42.9 is below 0.43.0, so the check has something to offer.
  auto u = Updater::create(server.url(), "0.42.9", publicKey, dir / "updates").value();
  auto found = u->check({});
  ASSERT_TRUE(found) << found.errorText();
  // The outer result says the check succeeded, and the inner optional says a release was found.
  ASSERT_TRUE(found->has_value());
  // The published URL is the --url prefix joined with the package's file name.
  EXPECT_EQ((*found)->url, host.url("/downloads/" + deb.filename().string()));
  auto path = u->download({}, **found);
  ASSERT_TRUE(path) << path.errorText();
  // The stored name is built from the release's version and architecture. Here those reproduce the
  // name dpkg-deb was given, unlike ApplyUpdate, which has no version.
  EXPECT_EQ(path->filename(), deb.filename());
  // Reading control fields from the downloaded file shows it arrived as an intact Debian archive.
  const CommandRun info = run("dpkg-deb", {"--field", path->string(), "Package", "Version"});
  EXPECT_EQ(info.out, "Package: velmor-desktop\nVersion: 0.43.0\n");

  // A program that trusts another key refuses the same release.
  auto stranger =
      Updater::create(server.url(), "0.42.9", ReleaseKey(0x77).publicHex(), dir / "other").value();
  // The release found above is reused unchanged, so the signature check is the only thing that
  // differs.
  auto refused = stranger->download({}, **found);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.errorText(), "updater: signature verification failed");
}

}  // namespace
}  // namespace velmor::updater
