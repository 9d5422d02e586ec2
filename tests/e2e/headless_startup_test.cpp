// The program started headless against a real server: registration, protected identity, database,
// signalling status, and what remains when the server cannot be reached.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "common/encoding.h"
#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"

namespace velmor::test {
namespace {

std::vector<std::string> tables(const std::filesystem::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  std::vector<std::string> out;
  sqlite3_exec(
      h, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [](void* v, int, char** cols, char**) {
        static_cast<std::vector<std::string>*>(v)->push_back(cols[0]);
        return 0;
      },
      &out, nullptr);
  sqlite3_close(h);
  return out;
}

TEST(HeadlessStartup, RegistersOnceKeepsTheTokenProtectedAndConnects) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop desktop(server.url());

  const std::string line = desktop.process().waitForLine("\"msg\":\"identity loaded\"");
  ASSERT_FALSE(line.empty());
  const auto logged = nlohmann::json::parse(line);
  const std::string id = logged["device_id"];
  EXPECT_EQ(id.size(), 9u);
  EXPECT_EQ(desktop.deviceId(), id);
  EXPECT_TRUE(desktop.waitConnected());

  const auto identityFile = desktop.dataDir() / "identity.json";
  struct stat st {};
  ASSERT_EQ(::stat(identityFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(identityFile);
  auto stored = nlohmann::json::parse(in);
  EXPECT_EQ(stored["device_id"], id);
  // The token is kept as protected Base64 data, not as the server's clear token.
  auto sealed = base64Decode(stored["device_token"].get<std::string>());
  ASSERT_TRUE(sealed);
  EXPECT_EQ((*sealed)[0], 1);
  EXPECT_GE(sealed->size(), 29u);

  EXPECT_EQ(tables(desktop.dataDir() / "app.db"),
            (std::vector<std::string>{"book_contacts", "book_groups", "book_push_queue", "chat_messages",
                                      "session_history"}));

  desktop.stop();
  desktop.start();
  const std::string again = desktop.process().waitForLine("\"msg\":\"identity loaded\"");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(nlohmann::json::parse(again)["device_id"], id);
}

int64_t registeredDevices(const std::filesystem::path& serverDb) {
  sqlite3* h = nullptr;
  sqlite3_open(serverDb.c_str(), &h);
  int64_t n = -1;
  sqlite3_exec(
      h, "SELECT COUNT(*) FROM devices",
      [](void* v, int, char** cols, char**) {
        *static_cast<int64_t*>(v) = std::stoll(cols[0]);
        return 0;
      },
      &n, nullptr);
  sqlite3_close(h);
  return n;
}

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A user who points the program at a server of their own and nothing else sees it come online
// there: signalling must not go to the built-in servers with the token this one issued.
TEST(HeadlessStartup, ServerUrlAloneBringsTheDeviceOnlineOnThatServer) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop desktop(server.url(), "", {}, /*connectionFile=*/false);
  ASSERT_FALSE(std::filesystem::exists(desktop.dataDir() / "connection.json"));
  EXPECT_TRUE(desktop.waitConnected());
  auto config = desktop.bridge().call("GetConnectionConfig");
  ASSERT_TRUE(config.ok);
  EXPECT_EQ(config.result["server_urls"], nlohmann::json::array({server.url()}));
}

// Without a window the program still ends when asked to quit (as an installed update asks), and
// ends cleanly.
TEST(HeadlessStartup, ForceQuitEndsAHeadlessProgram) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop desktop(server.url());
  ASSERT_TRUE(desktop.waitConnected());
  (void)desktop.bridge().call("ForceQuit", nlohmann::json::array(), std::chrono::seconds(5));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (desktop.process().running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(desktop.process().running()) << "the program kept running after ForceQuit";
  const int status = desktop.process().stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(HeadlessStartup, AnUnreadableTokenStopsStartUpLoudlyUntilTheDeviceRegistersAsNew) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop desktop(server.url());
  const std::string loaded = desktop.process().waitForLine("\"msg\":\"identity loaded\"");
  ASSERT_FALSE(loaded.empty());
  const std::string oldId = nlohmann::json::parse(loaded)["device_id"];
  desktop.stop();

  // The key that sealed the token is gone; another stands in its place.
  std::ofstream(desktop.dataDir() / ".protection-key", std::ios::trunc) << std::string(64, 'a');
  const auto identityFile = desktop.dataDir() / "identity.json";
  const std::string saved = fileText(identityFile);

  desktop.start();
  const std::string failed = desktop.process().waitForLine("\"msg\":\"load identity\"");
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed.find("device token: does not unprotect"), std::string::npos) << failed;
  // Asked for after the event fired, as by a page that loads later.
  auto problem = desktop.bridge().call("GetIdentityProblem");
  ASSERT_TRUE(problem.ok) << problem.error;
  ASSERT_TRUE(problem.result.is_object()) << problem.result.dump();
  EXPECT_NE(problem.result["cause"].get<std::string>().find("does not unprotect"), std::string::npos);
  EXPECT_NE(problem.result["message"].get<std::string>().find("new ID"), std::string::npos);
  EXPECT_EQ(desktop.deviceId(), "");
  EXPECT_EQ(fileText(identityFile), saved);
  EXPECT_EQ(registeredDevices(server.dataDir() / "server.db"), 1);

  auto renewed = desktop.bridge().call("RegisterAsNewDevice");
  ASSERT_TRUE(renewed.ok) << renewed.error;
  const std::string newId = renewed.result.get<std::string>();
  EXPECT_EQ(newId.size(), 9u);
  EXPECT_NE(newId, oldId);
  EXPECT_EQ(fileText(desktop.dataDir() / "identity.json.unreadable"), saved);
  // The start-up that stopped goes on without a restart.
  auto ready = desktop.bridge().waitEvent("device:ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["deviceID"], newId);
  EXPECT_EQ(desktop.deviceId(), newId);
  EXPECT_TRUE(desktop.waitConnected());
  EXPECT_TRUE(desktop.bridge().call("GetIdentityProblem").result.is_null());
  // A readable identity is never replaced.
  EXPECT_FALSE(desktop.bridge().call("RegisterAsNewDevice").ok);
  EXPECT_EQ(registeredDevices(server.dataDir() / "server.db"), 2);

  desktop.stop();
  desktop.start();
  const std::string again = desktop.process().waitForLine("\"msg\":\"identity loaded\"");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(nlohmann::json::parse(again)["device_id"], newId);
}

TEST(HeadlessStartup, UnreachableServerLeavesTheBridgeAnswering) {
  Desktop desktop("http://127.0.0.1:9");
  const std::string line = desktop.process().waitForLine("\"msg\":\"load identity\"");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find("\"level\":\"ERROR\""), std::string::npos);
  EXPECT_NE(line.find("register with server: "), std::string::npos);
  EXPECT_TRUE(desktop.process().running());
  EXPECT_EQ(desktop.deviceId(), "");
  auto stats = desktop.bridge().call("GetCacheStats");
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.result["chatHistoryRows"], 0);
  EXPECT_EQ(desktop.bridge().call("ClearChatHistory").error, "db not ready");
  EXPECT_EQ(desktop.bridge().call("Connect", {"123456789", "confirm", ""}).error, "not connected to server");
  // Bad calls are rejected with a text, never a crash.
  EXPECT_EQ(desktop.bridge().call("NoSuchOperation").error, "unknown operation: NoSuchOperation");
  EXPECT_FALSE(desktop.bridge().call("SwitchMonitor", {"one"}).ok);
  EXPECT_FALSE(desktop.bridge().call("UpdateUserSettings", {{{"soundVolume", "loud"}}}).ok);
  EXPECT_TRUE(desktop.process().running());
}

}  // namespace
}  // namespace velmor::test
