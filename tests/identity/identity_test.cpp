#include "app/internal/identity/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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
