#include "app/internal/identity/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "common/files.h"
#include "tests/support/http_responder.h"
#include "tests/support/temp_dir.h"

namespace velmor::identity {
namespace {

using test::HttpResponder;
using test::Reply;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELMOR_KEYRING", "file", 1); }
  test::TempDir tmp;
  std::filesystem::path path = tmp / "data" / "identity.json";
  std::shared_ptr<platform::DataProtector> protector = platform::makeDataProtector(tmp / "data");
  Manager manager{path, *protector};
};

TEST_F(IdentityTest, RegistersOnceStoresProtectedTokenAndLoadsWithoutServerAfterwards) {
  HttpResponder server([](const test::RecordedRequest&) {
    return Reply{201, R"({"device_id":"123456789","device_token":"tok-secret"})"};
  });
  auto id = manager.load({}, server.url(), "linux", "0.41.2");
  ASSERT_TRUE(id) << id.errorText();
  EXPECT_EQ(id->deviceId, "123456789");
  EXPECT_EQ(id->deviceToken, "tok-secret");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/device/register");
  EXPECT_EQ(reqs[0].body, R"({"app_version":"0.41.2","platform":"linux"})");
  EXPECT_NE(reqs[0].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(reqs[0].headers.find("Authorization"), std::string::npos);

  const std::string text = files::read(path).value();
  EXPECT_EQ(text.find("tok-secret"), std::string::npos);
  EXPECT_EQ(text.rfind("{\n  \"device_id\": \"123456789\",\n  \"device_token\": \"", 0), 0u) << text;
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = manager.load({}, "http://127.0.0.1:9", "linux", "0.41.2");
  ASSERT_TRUE(again) << again.errorText();
  EXPECT_EQ(again->deviceToken, "tok-secret");
  EXPECT_EQ(server.requests().size(), 1u);
}

struct FailCase {
  const char* name;
  int status;
  const char* body;
  const char* expected;
};

class RegisterFailure : public IdentityTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RegisterFailure, ReportsTheCauseAndSavesNothing) {
  HttpResponder server([](const test::RecordedRequest&) {
    return Reply{GetParam().status, GetParam().body};
  });
  auto id = manager.load({}, server.url(), "linux", "0.41.2");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.errorText().rfind(GetParam().expected, 0), 0u) << id.errorText();
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFailure,
    ::testing::Values(FailCase{"ok_200_is_not_created", 200, R"({"device_id":"1","device_token":"2"})",
                               "register with server: register: server returned 200"},
                      FailCase{"server_error", 500, "",
                               "register with server: register: server returned 500"},
                      FailCase{"body_not_json", 201, "<html>", "register with server: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(IdentityTest, IncompleteFileRegistersAgainAndBrokenFileDoesNot) {
  HttpResponder server([](const test::RecordedRequest&) {
    return Reply{201, R"({"device_id":"987654321","device_token":"t2"})"};
  });
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"device_id": "", "device_token": "x"})";
  auto id = manager.load({}, server.url(), "linux", "0.41.2");
  ASSERT_TRUE(id) << id.errorText();
  EXPECT_EQ(id->deviceId, "987654321");

  std::ofstream(path) << "{not json";
  auto broken = manager.load({}, server.url(), "linux", "0.41.2");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.errorText().rfind("read identity: ", 0), 0u) << broken.errorText();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(IdentityTest, ClearTokenFromAnOlderFileIsReadAsIs) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"device_id": "111222333", "device_token": "plain-token"})";
  auto id = manager.load({}, "http://127.0.0.1:9", "linux", "0.41.2");
  ASSERT_TRUE(id) << id.errorText();
  EXPECT_EQ(id->deviceToken, "plain-token");
}

// The file's bytes, mode and modification time: what an untouched file keeps.
std::string fingerprint(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "<missing>";
  auto bytes = files::read(p);
  return (bytes ? *bytes : "<unreadable>") + "|" + std::to_string(st.st_mode) + "|" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string sealedIdentity(const std::string& id, const std::string& sealedToken) {
  return R"({"device_id": ")" + id + R"(", "device_token": ")" + sealedToken + R"("})";
}

struct UnreadableCase {
  const char* name;
  // Writes an identity.json whose token cannot be read by the protector of `dataDir`.
  std::function<void(const std::filesystem::path& dataDir, platform::DataProtector& own)> arrange;
  const char* cause;
};

class UnreadableToken : public IdentityTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableToken, IsAnErrorNamingTheCauseAndNeitherRegistersNorRewrites) {
  HttpResponder server([](const test::RecordedRequest&) {
    return Reply{201, R"({"device_id":"555666777","device_token":"t-new"})"};
  });
  GetParam().arrange(tmp / "data", *protector);
  const auto before = fingerprint(path);
  const auto keyBefore = fingerprint(tmp / "data" / ".protection-key");

  // A new manager and protector, as at the next start of the program.
  auto reader = platform::makeDataProtector(tmp / "data");
  Manager next(path, *reader);
  bool tokenUnreadable = false;
  auto id = next.load({}, server.url(), "linux", "0.41.2", &tokenUnreadable);
  ASSERT_FALSE(id) << "loaded with token " << id->deviceToken;
  EXPECT_TRUE(tokenUnreadable);
  EXPECT_EQ(id.errorText().rfind("read identity: device token: ", 0), 0u) << id.errorText();
  EXPECT_NE(id.errorText().find(GetParam().cause), std::string::npos) << id.errorText();
  EXPECT_EQ(fingerprint(path), before);
  EXPECT_EQ(fingerprint(tmp / "data" / ".protection-key"), keyBefore);
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableToken,
    ::testing::Values(UnreadableCase{"sealed_under_another_key",
                                     [](const std::filesystem::path& dir, platform::DataProtector& own) {
                                       ASSERT_TRUE(own.protect("this folder has a key of its own"));
                                       test::TempDir elsewhere;
                                       auto other = platform::makeDataProtector(elsewhere.path());
                                       std::ofstream(dir / "identity.json")
                                           << sealedIdentity("123456789", other->protect("tok").value());
                                     },
                                     "does not unprotect with this user's key"},
                      UnreadableCase{"key_file_unreadable",
                                     [](const std::filesystem::path& dir, platform::DataProtector& own) {
                                       const std::string sealed = own.protect("tok").value();
                                       std::ofstream(dir / "identity.json")
                                           << sealedIdentity("123456789", sealed);
                                       std::filesystem::remove(dir / ".protection-key");
                                       std::filesystem::create_directories(dir / ".protection-key");
                                     },
                                     "data protection key: "},
                      UnreadableCase{"key_file_malformed",
                                     [](const std::filesystem::path& dir, platform::DataProtector& own) {
                                       const std::string sealed = own.protect("tok").value();
                                       std::ofstream(dir / "identity.json")
                                           << sealedIdentity("123456789", sealed);
                                       std::ofstream(dir / ".protection-key") << "0123";
                                     },
                                     "does not hold a 256-bit hex key"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IdentityTest, RegisterAsNewKeepsEveryOldFileAsideAndSavesTheNewIdentity) {
  int issued = 0;
  HttpResponder server([&issued](const test::RecordedRequest&) {
    ++issued;
    return Reply{201, R"({"device_id":"00000000)" + std::to_string(issued) + R"(","device_token":"t)" +
                          std::to_string(issued) + R"("})"};
  });
  test::TempDir elsewhere;
  auto other = platform::makeDataProtector(elsewhere.path());
  std::filesystem::create_directories(path.parent_path());
  const std::string unreadable = sealedIdentity("123456789", other->protect("tok").value());
  std::ofstream(path) << unreadable;

  std::filesystem::path aside;
  auto first = manager.registerAsNew({}, server.url(), "linux", "0.41.2", &aside);
  ASSERT_TRUE(first) << first.errorText();
  EXPECT_EQ(first->deviceId, "000000001");
  EXPECT_EQ(aside, tmp / "data" / "identity.json.unreadable");
  EXPECT_EQ(files::read(aside).value(), unreadable);
  auto loaded = manager.load({}, server.url(), "linux", "0.41.2");
  ASSERT_TRUE(loaded) << loaded.errorText();
  EXPECT_EQ(loaded->deviceId, "000000001");
  EXPECT_EQ(loaded->deviceToken, "t1");
  EXPECT_EQ(server.requests().size(), 1u);

  // A second time: the file kept first is not replaced.
  auto second = manager.registerAsNew({}, server.url(), "linux", "0.41.2", &aside);
  ASSERT_TRUE(second) << second.errorText();
  EXPECT_EQ(aside, tmp / "data" / "identity.json.unreadable.2");
  EXPECT_EQ(files::read(tmp / "data" / "identity.json.unreadable").value(), unreadable);
  EXPECT_NE(files::read(aside).value().find("000000001"), std::string::npos);
  EXPECT_EQ(manager.load({}, server.url(), "linux", "0.41.2")->deviceId, "000000002");
}

struct FailedRenewal {
  const char* name;
  int status;
  bool keyUnreadable;
  const char* error;
};

class RegisterAsNewFailure : public IdentityTest, public ::testing::WithParamInterface<FailedRenewal> {};

TEST_P(RegisterAsNewFailure, ChangesNoFile) {
  HttpResponder server([](const test::RecordedRequest&) {
    return Reply{GetParam().status, R"({"device_id":"555666777","device_token":"t-new"})"};
  });
  test::TempDir elsewhere;
  auto other = platform::makeDataProtector(elsewhere.path());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << sealedIdentity("123456789", other->protect("tok").value());
  if (GetParam().keyUnreadable) std::filesystem::create_directories(tmp / "data" / ".protection-key");
  const auto before = fingerprint(path);

  std::filesystem::path aside = "unset";
  auto id = manager.registerAsNew({}, server.url(), "linux", "0.41.2", &aside);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.errorText().rfind(GetParam().error, 0), 0u) << id.errorText();
  EXPECT_EQ(fingerprint(path), before);
  EXPECT_TRUE(aside.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "identity.json.unreadable"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterAsNewFailure,
    ::testing::Values(FailedRenewal{"server_refuses", 500, false, "register with server: "},
                      // The new token cannot be sealed: the old file must not move for nothing.
                      FailedRenewal{"key_unreadable", 201, true, "save identity: data protection key: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(IdentityTest, CancellingTheScopeEndsRegistrationPromptly) {
  HttpResponder server([](const test::RecordedRequest&) { return Reply{.hang = true}; });
  std::stop_source scope;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scope.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto id = manager.load(scope.get_token(), server.url(), "linux", "0.41.2");
  canceller.join();
  ASSERT_FALSE(id);
  EXPECT_NE(id.errorText().find("context canceled"), std::string::npos) << id.errorText();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmor::identity
