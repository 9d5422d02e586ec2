// The updater on its own: how versions compare, what the release check makes of the server's
// answers (a real velmor-server reading a release file, and scripted answers it never gives), and
// which downloads it keeps: only the package whose digest is the published lower-case text and
// whose digest the release key signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/internal/updater/updater.h"
#include "tests/server/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/release_fixture.h"

namespace velmor::updater {
namespace {

using test::PackageHost;
using test::ReleaseKey;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// The expected orders are major × 1,000,000 + minor × 1,000 + patch. So "0.41.10" gives 41 × 1,000
// + 10 = 41,010, which is above "0.41.2" at 41,002 even though it sorts below it as text. Reading
// stops at the first part that is not a number, so "v1.2.3" gives 0 and "1..3" keeps only the 1. A
// suffix such as "-beta" or a fourth number changes nothing, and a missing part counts as 0: "2"
// gives 2,000,000.
TEST(VersionOrder, ReadsThreeNumbersAndStopsAtTheFirstPartThatIsNotOne) {
  struct Case {
    const char* version;
    int64_t order;
  } cases[] = {
      {"0.41.2", 41'002},        {"0.41.10", 41'010}, {"0.42", 42'000},
      {"1.2.3-beta", 1'002'003}, {"v1.2.3", 0},       {"", 0},
      {"2", 2'000'000},          {"1..3", 1'000'000}, {"1.2.3.4", 1'002'003},
      {"10.0.999", 10'000'999},
  };
  for (const auto& c : cases) EXPECT_EQ(versionOrder(c.version), c.order) << c.version;
  // The same order seen from the caller's side: a two-digit patch and a missing patch still
  // compare by number.
  EXPECT_GT(versionOrder("0.41.10"), versionOrder("0.41.2"));
  EXPECT_GT(versionOrder("0.42"), versionOrder("0.41.2"));
}

TEST(UpdaterCreate, RefusesKeysThatAreNotThirtyTwoBytesOfHexAndCachesThatCannotBeMade) {
  test::TempDir dir;
  // 64 hex digits make the 32 key bytes. The refused keys miss by one digit (63), by a whole byte
  // (66), by content (62 digits plus "zz"), or are empty.
  const std::string good(64, 'a');
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(66, 'a'), std::string(62, 'a') + "zz", std::string()}) {
    // Creation succeeds further down with this same address, so each failure in this loop comes
    // from the key alone.
    auto u = Updater::create("http://127.0.0.1:1", "0.41.2", bad, dir / "updates");
    ASSERT_FALSE(u) << bad;
    // Every bad key gives the same text, whether its length or its digits are wrong.
    EXPECT_EQ(u.errorText(), "updater: invalid public key");
  }
  // A regular file stands where a directory should be, so the cache path under it cannot be made.
  // Create then reports the mkdir failure instead of a key error.
  std::ofstream(dir / "plain-file") << "x";
  auto blocked = Updater::create("http://127.0.0.1:1", "0.41.2", good, dir / "plain-file" / "updates");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.errorText(), StartsWith("updater: mkdir cache: "));

  // Upper-case hex digits are accepted as a key.
  auto made = Updater::create("http://127.0.0.1:1", "0.41.2", std::string(32, 'A') + std::string(32, '0'),
                              dir / "updates");
  ASSERT_TRUE(made) << made.errorText();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "updates").c_str(), &st), 0);
  // The cache directory it makes is open to its owner only: the permission bits are exactly 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The real server publishes from its release file by os and arch; the updater asks for this system.
TEST(ReleaseCheck, OffersWhatTheServerPublishesForThisSystemWhenItIsNewer) {
  test::TempDir dir;
  const std::string arch = machineArch();
  // Written before the server starts and named to it through VELMOR_RELEASE_FILE.
  const auto releaseFile = dir / "releases.json";
  nlohmann::json releases = nlohmann::json::array();
  // Every entry has the same digest and signature text; only os, arch and version differ. The URL
  // carries the version, so the test can tell which entry was offered.
  auto entry = [](const std::string& os, const std::string& a, const std::string& v) {
    return nlohmann::json{{"os", os},
                          {"arch", a},
                          {"version", v},
                          {"url", "http://127.0.0.1:9/" + v},
                          {"sha256", std::string(64, 'b')},
                          {"signature", "c2ln"}};
  };
  // Two entries are for this system, and any offer must be 0.41.10, so 0.41.9 loses even though it
  // is larger as text. The windows entry and the one for the other architecture carry higher
  // versions and must not come through.
  releases.push_back(entry("linux", arch, "0.41.10"));
  releases.push_back(entry("linux", arch, "0.41.9"));
  releases.push_back(entry("windows", "amd64", "9.9.9"));
  releases.push_back(entry("linux", arch == "arm64" ? "amd64" : "arm64", "8.8.8"));
  std::ofstream(releaseFile) << releases.dump();
  testsupport::ServerProcess server(VELMOR_BIN_DIR, {.env = {{"VELMOR_RELEASE_FILE", releaseFile.string()}}});

  struct Case {
    const char* current;
    const char* offered;  // "" for none
  } cases[] = {{"0.41.2", "0.41.10"}, {"0.41.9", "0.41.10"}, {"0.41.10", ""}, {"0.42", ""}, {"1.0.0", ""}};
  // Running 0.41.9 still gets 0.41.10, so the offer is compared by number. Running the published
  // version, or anything newer, gets no offer.
  for (const auto& c : cases) {
    // A fresh updater per case with a well-formed key; the offer hands back the published digest
    // and signature text exactly as the server gave them.
    auto u = Updater::create(server.url(), c.current, std::string(64, '1'), dir / "updates").value();
    auto found = u->check({});
    ASSERT_TRUE(found) << found.errorText();
    // found is a result holding an optional release: an error, no offer, or an offer. "" in the
    // table stands for no offer.
    EXPECT_EQ(found->has_value() ? (*found)->version : "", c.offered) << "running " << c.current;
    if (found->has_value()) {
      EXPECT_EQ((*found)->url, "http://127.0.0.1:9/0.41.10");
      EXPECT_EQ((*found)->sha256, std::string(64, 'b'));
      EXPECT_EQ((*found)->signature, "c2ln");
    }
  }
  // Nothing published for this architecture: the server's 204.
  auto other =
      Updater::create(server.url(), "0.0.1", std::string(64, '1'), dir / "updates", {.arch = "riscv64"})
          .value();
  // The arch option replaces machineArch() in the query, and the server's 204 becomes a successful
  // check with no offer rather than an error.
  auto none = other->check({});
  ASSERT_TRUE(none) << none.errorText();
  EXPECT_FALSE(none->has_value());
}

TEST(ReleaseCheck, AsksWithoutCredentialsAndReportsAnswersTheServerShouldNotGive) {
  struct Case {
    test::Reply reply;
    std::string error;  // "" when no error, and then no offer
  } cases[] = {
      {{204, ""}, ""},
      {{404, "no"}, "updater: unexpected status 404"},
      {{500, "{}"}, "updater: unexpected status 500"},
      {{200, "not json"}, "updater: decode response: "},
      {{200, R"({"version": 1})"}, "updater: decode response: "},
      {{200, std::string(100, '[') + std::string(100, ']')}, "updater: decode response: "},
      {{200, R"({"version":"0.41.1","url":"u","sha256":"s","signature":"g"})"}, ""},
  };
  test::TempDir dir;
  // Each case gets its own responder, which gives the scripted reply to the single request the
  // check makes.
  for (const auto& c : cases) {
    test::HttpResponder http([&](const test::RecordedRequest&) { return c.reply; });
    auto u = Updater::create(http.url(), "0.41.2", std::string(64, '1'), dir / "updates").value();
    auto found = u->check({});
    // A 204 and a well-formed but older release (0.41.1 against the running 0.41.2) both end as
    // success without an offer. Any other status, text that is not JSON, a version of the wrong
    // type and a hundred nested arrays all end as errors.
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.errorText();
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_FALSE(found);
      EXPECT_THAT(found.errorText(), StartsWith(c.error));
    }
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The check is one GET for this system, with os and arch in the query string.
    EXPECT_EQ(requests[0].target, "/api/release/latest?os=linux&arch=" + machineArch());
    // "uthorization" matches the header name with either case of its first letter, so no
    // credential header is sent under either spelling.
    EXPECT_THAT(requests[0].headers, testing::Not(HasSubstr("uthorization")));
  }
  // No server at all.
  int port = 0;
  {
    // The responder is destroyed at the end of this block, so the check below finds no server on
    // the port it had.
    test::HttpResponder gone([](const test::RecordedRequest&) { return test::Reply{}; });
    port = gone.port();
  }
  auto u = Updater::create("http://127.0.0.1:" + std::to_string(port), "0.41.2", std::string(64, '1'),
                           dir / "updates")
               .value();
  auto failed = u->check({});
  ASSERT_FALSE(failed);
  // A failure to reach the server has its own "updater: check: " prefix, distinct from the status
  // and decode errors above.
  EXPECT_THAT(failed.errorText(), StartsWith("updater: check: "));
}

// Each test gets a fresh temporary directory, a package host and two keys: signatures by key_ are
// trusted, and those by otherKey_ must be refused.
class Download : public testing::Test {
 protected:
  // Each call builds an updater that trusts only the given key's public half, using the one cache
  // directory of this test.
  std::shared_ptr<Updater> updater(const ReleaseKey& trusted, Updater::Options options = {}) {
    return Updater::create("http://127.0.0.1:1", "0.41.2", trusted.publicHex(), dir_ / "updates", options)
        .value();
  }
  std::filesystem::path cache() const { return dir_ / "updates"; }

  test::TempDir dir_;
  ReleaseKey key_{0x11};
  ReleaseKey otherKey_{0x22};
  PackageHost host_;
  // A package built once per test and served by host_; its SHA-256 is what each release publishes.
  const std::string package_ = test::samplePackage();
};

TEST_F(Download, KeepsASignedPackageUnderItsVersionedNameInEitherSignatureForm) {
  host_.put("/velmor.deb", package_);
  // The key signs the raw digest bytes, not the hex text and not the package itself; the refusal
  // cases in the next test show that those other forms fail.
  const std::string signature = key_.sign(test::sha256Raw(package_));
  // The same signature must verify both in URL-safe Base64 and in standard Base64.
  for (const std::string& form : {test::base64Url(signature), test::base64Std(signature)}) {
    auto u = updater(key_);
    // {} is a default stop token, which never asks to stop.
    auto path = u->download({}, {"0.42.0", host_.url("/velmor.deb"), test::sha256Hex(package_), form});
    ASSERT_TRUE(path) << path.errorText();
    // The kept file is named velmor-desktop_<version>_<arch>.deb inside the cache, whatever the
    // URL's file name.
    EXPECT_EQ(*path, cache() / ("velmor-desktop_0.42.0_" + machineArch() + ".deb"));
    EXPECT_EQ(test::fileBytes(*path), package_);
    // Exactly one file remains in the cache: the second round replaced the first under the same
    // name.
    EXPECT_THAT(test::folderNames(cache()), ElementsAre(path->filename().string()));
  }
}

TEST_F(Download, RefusesEverythingButTheSignedDigestAndLeavesNothingBehind) {
  const std::string digest = test::sha256Hex(package_);
  const std::string goodSig = test::base64Url(key_.sign(test::sha256Raw(package_)));
  std::string tampered = package_;
  // Flipping the lowest bit of one middle byte changes the digest but keeps the size.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string upper = digest;
  // Upper-case hex of the right digest must still be refused, because only the lower-case text
  // matches.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shortened = digest.substr(0, 63);

  struct Case {
    const char* name;
    std::string served;
    std::string sha256;
    std::string signature;
    std::string error;
  } cases[] = {
      {"tampered package", tampered, digest, goodSig,
       "updater: sha256 mismatch: want " + digest + " got " + test::sha256Hex(tampered)},
      {"upper-case digest", package_, upper, goodSig,
       "updater: sha256 mismatch: want " + upper + " got " + digest},
      {"short digest", package_, shortened, goodSig,
       "updater: sha256 mismatch: want " + shortened + " got " + digest},
      {"signature over the package bytes", package_, digest, test::base64Url(key_.sign(package_)),
       "updater: signature verification failed"},
      {"signature over another digest", package_, digest,
       test::base64Url(key_.sign(test::sha256Raw(tampered))), "updater: signature verification failed"},
      {"signature by another key", package_, digest,
       test::base64Url(otherKey_.sign(test::sha256Raw(package_))), "updater: signature verification failed"},
      {"signature cut short", package_, digest,
       test::base64Url(key_.sign(test::sha256Raw(package_)).substr(0, 63)),
       "updater: signature verification failed"},
      {"empty signature", package_, digest, "", "updater: signature verification failed"},
      {"signature that is not Base64", package_, digest, "sig!",
       "updater: decode signature: illegal base64 data at input byte 3"},
  };
  // Each case serves its bytes at the same path, replacing what the last case served.
  for (const auto& c : cases) {
    host_.put("/p.deb", c.served);
    auto path = updater(key_)->download({}, {"0.42.0", host_.url("/p.deb"), c.sha256, c.signature});
    ASSERT_FALSE(path) << c.name;
    // Digest errors name the wanted hex and then the computed hex. Signature errors give no
    // detail, whatever was wrong: the bytes signed, the signer, the length or emptiness. A Base64
    // error points at the first bad byte, index 3 for the '!' in "sig!".
    EXPECT_EQ(path.errorText(), c.error) << c.name;
    // No refusal leaves anything in the cache.
    EXPECT_THAT(test::folderNames(cache()), IsEmpty()) << c.name;
  }
}

TEST_F(Download, ReportsTransportFailuresAndOversizeBodiesWithoutKeepingAFile) {
  host_.put("/p.deb", package_);
  // describe builds a release for package_ signed by key_; the digest it carries is package_'s, as
  // the mismatch message below shows.
  const auto info = key_.describe("0.42.0", host_.url("/p.deb"), package_);

  // The limit is one byte below the package size, so the write stops with the limit in the message
  // and nothing is kept.
  auto limited = updater(key_, {.maxPackageBytes = package_.size() - 1})->download({}, info);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.errorText(),
            "updater: write: download larger than " + std::to_string(package_.size() - 1) + " bytes");
  EXPECT_THAT(test::folderNames(cache()), IsEmpty());

  // Whatever status comes back, the body is what gets checked: a 404 page fails the digest.
  auto missing = updater(key_)->download({}, key_.describe("0.42.0", host_.url("/nothing.deb"), package_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.errorText(), "updater: sha256 mismatch: want " + test::sha256Hex(package_) + " got " +
                                     test::sha256Hex("not found"));

  int port = 0;
  {
    // As in the release check, destroying the responder frees the port, so the download cannot
    // connect.
    test::HttpResponder gone([](const test::RecordedRequest&) { return test::Reply{}; });
    port = gone.port();
  }
  auto unreachable = updater(key_)->download(
      {}, key_.describe("0.42.0", "http://127.0.0.1:" + std::to_string(port) + "/p", package_));
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.errorText(), StartsWith("updater: download: "));

  // An unclosed IPv6 bracket cannot be made into a request, so this fails before any connection is
  // tried.
  auto unusable = updater(key_)->download({}, key_.describe("0.42.0", "http://[::1", package_));
  ASSERT_FALSE(unusable);
  EXPECT_THAT(unusable.errorText(), StartsWith("updater: build download request: "));

  // A server that answers and then never finishes: cancelling the scope ends the download.
  test::HttpResponder hanging([](const test::RecordedRequest&) { return test::Reply{.hang = true}; });
  std::stop_source scope;
  // The stop is requested only after the hanging server has recorded the download's request, so
  // cancelling interrupts a download in progress; the jthread joins when the test ends.
  std::jthread canceller([&] {
    while (hanging.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scope.request_stop();
  });
  auto cancelled =
      updater(key_)->download(scope.get_token(), key_.describe("0.42.0", hanging.url() + "/p", package_));
  ASSERT_FALSE(cancelled);
  // Cancellation shows up in the error text as "context canceled".
  EXPECT_THAT(cancelled.errorText(), HasSubstr("context canceled"));
  EXPECT_THAT(test::folderNames(cache()), IsEmpty());
}

TEST_F(Download, ReplacesAnEarlierFileOfTheSameVersion) {
  // The cache is made first so that a file with the same final name can be put there before the
  // updater exists.
  std::filesystem::create_directories(cache());
  const auto finalPath = cache() / ("velmor-desktop_0.42.0_" + machineArch() + ".deb");
  std::ofstream(finalPath) << "an older download";
  host_.put("/p.deb", package_);
  auto path = updater(key_)->download({}, key_.describe("0.42.0", host_.url("/p.deb"), package_));
  ASSERT_TRUE(path) << path.errorText();
  // The older content is overwritten rather than kept beside the new file or treated as a reason
  // to fail.
  EXPECT_EQ(test::fileBytes(finalPath), package_);
}

}  // namespace
}  // namespace velmor::updater
