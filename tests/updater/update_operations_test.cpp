// Updates as the application runs them, through the bridge's operations: a release the real server
// publishes is found, announced, downloaded, verified and handed to the installer, and the program
// quits afterwards; refused packages and failed installations leave the program running; the loop
// announces each new version once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "app/app/update_operations.h"
#include "common/task_group.h"
#include "tests/server/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/release_fixture.h"

namespace velmor {
namespace {

using test::PackageHost;
using test::ReleaseKey;
using testing::ElementsAre;
using testing::IsEmpty;

// Stands in for the package manager, which would change the machine the tests run on.
class RecordingInstaller final : public updater::Installer {
 public:
  // Every call is recorded, failing ones too. The result is the text set by failWith, or success
  // when that text is empty.
  Status install(const std::filesystem::path& package) override {
    std::lock_guard lock(mu_);
    installed_.push_back(package);
    // The file is read at install time so the test can compare the bytes handed over with what the
    // host served.
    packageBytes_ = test::fileBytes(package);
    return failWith_.empty() ? Status{} : Status{Error{failWith_}};
  }
  // This only counts calls and always reports success.
  Status restartAfterExit() override {
    std::lock_guard lock(mu_);
    ++restarts_;
    return {};
  }
  // An empty text makes later installs succeed again.
  void failWith(std::string text) {
    std::lock_guard lock(mu_);
    failWith_ = std::move(text);
  }
  // Copies are returned under the lock, because spawned tasks may call install while the test
  // reads.
  std::vector<std::filesystem::path> installed() {
    std::lock_guard lock(mu_);
    return installed_;
  }
  std::string packageBytes() {
    std::lock_guard lock(mu_);
    return packageBytes_;
  }
  int restarts() {
    std::lock_guard lock(mu_);
    return restarts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> installed_;
  std::string packageBytes_;
  std::string failWith_;
  int restarts_ = 0;
};

// The application's side: the events sent, whether it was asked to quit, its task threads.
class Harness {
 public:
  // The callbacks capture this. updates_ is declared after installer_, mu_, cv_ and tasks_, so
  // everything they touch already exists when it is built. catalogue_ comes after updates_, so
  // operations can be registered in the body.
  Harness()
      : installer_(std::make_shared<RecordingInstaller>()),
        updates_(
            {.installer = installer_,
             .emit = [this](const std::string& name,
                            const nlohmann::json& payload) { record(name, payload); },
             .forceQuit =
                 [this] {
                   // The count changes under the lock before waiters are woken, so waitForQuit
                   // cannot miss a quit.
                   std::lock_guard lock(mu_);
                   ++quits_;
                   cv_.notify_all();
                 },
             .scope = [this] { return tasks_.token(); },
             .spawn =
                 [this](std::function<void(std::stop_token)> fn) { return tasks_.spawn(std::move(fn)); }}) {
    // This registers CheckForUpdate and ApplyUpdate in the catalogue, bound to updates_.
    registerUpdateOperations(catalogue_, updates_);
  }
  // The tasks are stopped in the destructor body, while every member still exists. A late task can
  // still reach forceQuit or emit safely.
  ~Harness() { tasks_.stop(); }

  UpdateService& updates() { return updates_; }
  RecordingInstaller& installer() { return *installer_; }
  // Operations take positional arguments, so the default is an empty JSON array.
  Result<nlohmann::json> call(const std::string& name, nlohmann::json args = nlohmann::json::array()) {
    return catalogue_.call(name, args);
  }
  std::vector<nlohmann::json> announced() {
    std::lock_guard lock(mu_);
    return announced_;
  }
  // Waits until the application was asked to quit; false if that has not happened in 30 s.
  bool waitForQuit() {
    std::unique_lock lock(mu_);
    // The predicate covers a quit that happened before the wait began, and spurious wakeups.
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return quits_ > 0; });
  }
  int quits() {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  // Only update:available events are kept. All other event names are dropped.
  void record(const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    if (name == "update:available") announced_.push_back(payload);
  }

  std::shared_ptr<RecordingInstaller> installer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> announced_;
  int quits_ = 0;
  TaskGroup tasks_;
  UpdateService updates_;
  bridge::Catalogue catalogue_;
};

class UpdateOperations : public testing::Test {
 protected:
  // The default current version 0.41.2 is below every release these tests offer. Downloads go to
  // updates inside the temp directory.
  void attach(const std::string& serverUrl, const std::string& current = "0.41.2") {
    harness_.updates().attach(
        updater::Updater::create(serverUrl, current, key_.publicHex(), dir_ / "updates").value());
  }

  test::TempDir dir_;
  ReleaseKey key_{0x33};
  PackageHost host_;
  Harness harness_;
  const std::string package_ = test::samplePackage(200 * 1024, 3);
};

// A real server publishes a release signed with key_. The check announces it without installing.
// ApplyUpdate with the offered fields downloads it, verifies it, installs it, schedules one
// restart and asks the program to quit.
TEST_F(UpdateOperations, ASignedReleaseIsFoundAnnouncedDownloadedVerifiedAndInstalledThenTheProgramQuits) {
  host_.put("/dl/velmor-desktop_0.42.1.deb", package_);
  const auto info = key_.describe("0.42.1", host_.url("/dl/velmor-desktop_0.42.1.deb"), package_);
  // The os and arch fields are for the server's matching, and this machine's architecture makes
  // the entry apply here.
  nlohmann::json entry = updater::toJson(info);
  entry["os"] = "linux";
  entry["arch"] = updater::machineArch();
  std::ofstream(dir_ / "releases.json") << nlohmann::json::array({entry}).dump();
  testsupport::ServerProcess server(VELMOR_BIN_DIR,
                                    {.env = {{"VELMOR_RELEASE_FILE", (dir_ / "releases.json").string()}}});
  attach(server.url());

  auto offered = harness_.call("CheckForUpdate");
  ASSERT_TRUE(offered) << offered.errorText();
  const nlohmann::json expected = updater::toJson(info);
  // The offer equals toJson(info) exactly, so the os and arch added for the server do not reach
  // the page.
  EXPECT_EQ(*offered, expected);
  EXPECT_THAT(harness_.announced(), ElementsAre(expected));
  EXPECT_THAT(harness_.installer().installed(), IsEmpty());

  // The page hands back what it was offered.
  auto applied =
      harness_.call("ApplyUpdate", {(*offered)["url"], (*offered)["sha256"], (*offered)["signature"]});
  ASSERT_TRUE(applied) << applied.errorText();
  // On success ApplyUpdate answers with JSON null.
  EXPECT_EQ(*applied, nullptr);
  // The operation carries no version, so the file name has an empty version part.
  EXPECT_THAT(harness_.installer().installed(),
              ElementsAre(dir_ / "updates" / ("velmor-desktop__" + updater::machineArch() + ".deb")));
  EXPECT_EQ(harness_.installer().packageBytes(), package_);
  EXPECT_EQ(harness_.installer().restarts(), 1);
  // The quit may come from a spawned task, so the test waits for it and does not just check a
  // count.
  EXPECT_TRUE(harness_.waitForQuit());
}

// Each case must fail with its own error, leave the updates folder empty and cause no install,
// restart or quit.
TEST_F(UpdateOperations, RefusedPackagesAreNeitherInstalledNorQuitFor) {
  attach("http://127.0.0.1:1");
  std::string tampered = package_;
  // Flipping one bit keeps the length but changes the digest.
  tampered[10] ^= 0x40;
  host_.put("/good.deb", package_);
  host_.put("/tampered.deb", tampered);
  // The version is empty because ApplyUpdate carries none.
  const auto good = key_.describe("", host_.url("/good.deb"), package_);
  std::string upper = good.sha256;
  // The upper-case form of the same digest is refused, since digests are compared as exact text
  // (want upper, got lower).
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ReleaseKey stranger(0x44);

  struct Case {
    const char* name;
    std::string url, sha256, signature, error;
  } cases[] = {
      {"tampered", host_.url("/tampered.deb"), good.sha256, good.signature,
       "updater: sha256 mismatch: want " + good.sha256 + " got " + test::sha256Hex(tampered)},
      {"upper-case digest", good.url, upper, good.signature,
       "updater: sha256 mismatch: want " + upper + " got " + good.sha256},
      {"short digest", good.url, good.sha256.substr(0, 40), good.signature,
       "updater: sha256 mismatch: want " + good.sha256.substr(0, 40) + " got " + good.sha256},
      {"signed over other bytes", good.url, good.sha256, test::base64Url(key_.sign(package_)),
       "updater: signature verification failed"},
      {"wrong key", good.url, good.sha256, test::base64Url(stranger.sign(test::sha256Raw(package_))),
       "updater: signature verification failed"},
  };
  // All cases use the same harness, so the final counts cover every case together.
  for (const auto& c : cases) {
    auto applied = harness_.call("ApplyUpdate", {c.url, c.sha256, c.signature});
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.errorText(), c.error) << c.name;
    // A refused download leaves nothing behind in the updates folder.
    EXPECT_THAT(test::folderNames(dir_ / "updates"), IsEmpty()) << c.name;
  }
  EXPECT_THAT(harness_.installer().installed(), IsEmpty());
  EXPECT_EQ(harness_.installer().restarts(), 0);
  EXPECT_EQ(harness_.quits(), 0);
}

// The installer is made to fail. The error reaches the caller unchanged, and no restart or quit
// follows.
TEST_F(UpdateOperations, AFailedInstallationIsReportedAndTheProgramKeepsRunning) {
  attach("http://127.0.0.1:1");
  host_.put("/good.deb", package_);
  const auto good = key_.describe("", host_.url("/good.deb"), package_);
  harness_.installer().failWith("updater: install: administrator authorisation was refused");

  auto applied = harness_.call("ApplyUpdate", {good.url, good.sha256, good.signature});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.errorText(), "updater: install: administrator authorisation was refused");
  // The install was attempted exactly once.
  EXPECT_EQ(harness_.installer().installed().size(), 1u);
  EXPECT_EQ(harness_.installer().restarts(), 0);
  EXPECT_EQ(harness_.quits(), 0);
  // The verified package stays, so a second try needs no download of its own to be safe.
  EXPECT_THAT(test::folderNames(dir_ / "updates"),
              ElementsAre("velmor-desktop__" + updater::machineArch() + ".deb"));
}

// No attach call, so the service has no Updater.
TEST_F(UpdateOperations, WithoutAnUpdaterThereIsNothingToFindAndNothingToApply) {
  auto offered = harness_.call("CheckForUpdate");
  ASSERT_TRUE(offered) << offered.errorText();
  // Without an updater the check gives null, not an error.
  EXPECT_EQ(*offered, nullptr);
  auto applied = harness_.call("ApplyUpdate", {"http://127.0.0.1:1/x.deb", std::string(64, 'a'), "sig"});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.errorText(), "updater not initialised");
  EXPECT_THAT(harness_.announced(), IsEmpty());
}

TEST_F(UpdateOperations, TheCheckTheUserAsksForReportsFailuresAndAnnouncesEveryTime) {
  // It is atomic because the responder's thread reads it while the test thread changes it.
  std::atomic<int> status{500};
  test::HttpResponder server([&](const test::RecordedRequest&) {
    if (status == 500) return test::Reply{500, "{}"};
    return test::Reply{200, R"({"version":"0.41.3","url":"u","sha256":"s","signature":"g"})"};
  });
  attach(server.url());
  auto failed = harness_.call("CheckForUpdate");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.errorText(), "updater: unexpected status 500");
  status = 200;
  ASSERT_TRUE(harness_.call("CheckForUpdate"));
  // Two successful identical checks make two announcements. The failed check announced nothing, so
  // the count is 2 and not 3.
  ASSERT_TRUE(harness_.call("CheckForUpdate"));
  EXPECT_EQ(harness_.announced().size(), 2u);
}

TEST_F(UpdateOperations, TheLoopAnnouncesEachNewVersionOnceAndOutlivesFailedChecks) {
  // The server's answers by the order of the check: a release, a failure, the same release again,
  // then a newer one for good.
  std::atomic<int> checks{0};
  test::HttpResponder releases([&](const test::RecordedRequest&) {
    // n counts from 1. Checks 1 and 3 offer 0.41.5, check 2 fails with 503, and check 4 onward
    // offers 0.41.6.
    const int n = ++checks;
    auto offer = [](const char* v) {
      return test::Reply{
          200, nlohmann::json{{"version", v}, {"url", "u"}, {"sha256", "s"}, {"signature", "g"}}.dump()};
    };
    if (n == 2) return test::Reply{503, "busy"};
    if (n <= 3) return offer("0.41.5");
    return offer("0.41.6");
  });
  attach(releases.url());

  // The loop runs with a 1 ms interval until its stop token is set.
  std::jthread loop(
      [&](std::stop_token st) { harness_.updates().runLoop(st, std::chrono::milliseconds(1)); });
  // Enough checks to have seen the newer version found again and again.
  for (int i = 0; i < 30000 && checks < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The stop is requested first and the join follows, so the loop sees the token and ends.
  loop.request_stop();
  loop.join();
  ASSERT_GE(checks.load(), 8);
  std::vector<std::string> versions;
  for (const auto& a : harness_.announced()) versions.push_back(a["version"]);
  // 0.41.5 is announced once even though it reappears after the failure. 0.41.6 is announced once
  // across checks 4 to 8 and beyond.
  EXPECT_THAT(versions, ElementsAre("0.41.5", "0.41.6"));
}

}  // namespace
}  // namespace velmor
