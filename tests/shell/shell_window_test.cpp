// The real program with its window on a private Xvfb (no window manager; a tray host only where a
// test starts one): the window appears with its title and size, the embedded UI renders, the loopback bridge
// answers, and closing follows the minimizeToTray setting. A screenshot of the running window goes to
// test-output/shell-window.png.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/capture/support/xvfb.h"
#include "tests/shell/x_window_probe.h"
#include "tests/support/bridge_client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kTitle[] = "VelmorAI Remote Desktop (Beta)";
constexpr char kTrayHost[] = "/usr/bin/trayer";

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Exit status after the process ends by itself; -1 if it is still running at the deadline.
int waitExit(ChildProcess& p, std::chrono::milliseconds limit) {
  if (!waitFor([&] { return !p.running(); }, limit)) return -1;
  return p.stop();
}

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = velmor::testing::Xvfb::start({.width = 1280, .height = 1024});
    ASSERT_TRUE(x) << x.errorText();
    xvfb_ = std::move(x).value().release();

    // A real server when it was built; otherwise a loopback port nobody listens on, where
    // registration fails at once and the window must still come up.
    serverUrl_ = "http://127.0.0.1:9";
    const std::filesystem::path server = std::filesystem::path(VELMOR_BIN_DIR) / "velmor-server";
    if (std::filesystem::exists(server)) {
      serverData_ = new TempDir();
      server_ = new ChildProcess(server.string(), {{"VELMOR_LISTEN", "127.0.0.1:0"},
                                                   {"VELMOR_DATA_DIR", serverData_->path().string()}});
      const std::string line = server_->waitForLine("server listening", 20s);
      ASSERT_FALSE(line.empty()) << "velmor-server did not start";
      serverUrl_ = "http://" + json::parse(line)["addr"].get<std::string>();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete serverData_;
    delete xvfb_;
    server_ = nullptr;
    serverData_ = nullptr;
    xvfb_ = nullptr;
  }

  std::unique_ptr<ChildProcess> startDesktop() {
    // Signalling goes to the same local server; the built-in list names public ones.
    const auto connection = data_.path() / "connection.json";
    if (!std::filesystem::exists(connection)) {
      json c{{"mode", "direct"}, {"main_url", serverUrl_}, {"server_urls", {serverUrl_}}};
      std::ofstream(connection) << c.dump(2);
    }
    return std::make_unique<ChildProcess>(std::string(VELMOR_BIN_DIR) + "/velmor-desktop",
                                          std::map<std::string, std::string>{
                                              {"DISPLAY", xvfb_->displayName()},
                                              {"QT_QPA_PLATFORM", "xcb"},
                                              {"DATA_DIR", data_.path().string()},
                                              {"HOME", data_.path().string()},
                                              {"XDG_CONFIG_HOME", (data_.path() / "config").string()},
                                              {"SERVER_URL", serverUrl_},
                                              {"VELMOR_STUN_URLS", ""},
                                              {"VELMOR_KEYRING", "file"},
                                              {"VELMOR_HEADLESS", "0"},
                                          });
  }

  // Waits for the program's window to be mapped; its state, or nothing.
  std::optional<WindowState> waitWindow(XWindowProbe& x, std::chrono::milliseconds limit = 60s) {
    std::optional<WindowState> w;
    waitFor(
        [&] {
          w = x.find(kTitle);
          return w && w->mapped;
        },
        limit);
    return w && w->mapped ? w : std::nullopt;
  }

  // Settings may be refused for a moment while startup loads the configuration.
  void setMinimizeToTray(BridgeClient& bridge, bool on) {
    bool saved = waitFor(
        [&] {
          auto settings = bridge.call("GetUserSettings");
          if (!settings.ok || !settings.result.is_object()) return false;
          settings.result["minimizeToTray"] = on;
          return bridge.call("UpdateUserSettings", json::array({settings.result})).ok;
        },
        15s);
    ASSERT_TRUE(saved);
  }

  static velmor::testing::Xvfb* xvfb_;
  static TempDir* serverData_;
  static ChildProcess* server_;
  static std::string serverUrl_;
  TempDir data_;
};

velmor::testing::Xvfb* ShellWindowTest::xvfb_ = nullptr;
TempDir* ShellWindowTest::serverData_ = nullptr;
ChildProcess* ShellWindowTest::server_ = nullptr;
std::string ShellWindowTest::serverUrl_;

TEST_F(ShellWindowTest, ShowsTheUiAndHidesToTrayOnClose) {
  // A real tray host (a panel's notification area) on the test's display.
  if (!std::filesystem::exists(kTrayHost)) GTEST_SKIP() << kTrayHost << " is not installed";
  ChildProcess tray(kTrayHost, {{"DISPLAY", xvfb_->displayName()}});
  auto x = XWindowProbe::open(xvfb_->displayName());
  ASSERT_TRUE(x);
  ASSERT_TRUE(waitFor([&] { return x->trayHostPresent(); }, 20s)) << "the tray host did not start";
  auto desktop = startDesktop();
  auto window = waitWindow(*x);
  ASSERT_TRUE(window) << "no mapped window titled \"" << kTitle << "\"";
  EXPECT_EQ(window->width, 1024);
  EXPECT_EQ(window->height, 768);

  // The loopback bridge runs beside the window, over the same catalogue as the page.
  auto bridge = BridgeClient::fromDataDir(data_.path(), 30s);
  ASSERT_TRUE(bridge);
  auto id = bridge->call("GetDeviceID");
  ASSERT_TRUE(id.ok) << id.error;
  if (server_) {
    EXPECT_TRUE(
        waitFor([&] { return bridge->call("GetDeviceID").result.get<std::string>().size() == 9; }, 30s))
        << "the device did not register with the local server";
  }
  EXPECT_TRUE(bridge->call("ClipboardSetText", json::array({"copied"})).ok);
  EXPECT_TRUE(bridge->call("WindowSetFullscreen", json::array({false})).ok);
  auto refused = bridge->call("OpenURL", json::array({"file:///etc/passwd"}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "open url: only http and https addresses can be opened");

  // The page draws more than the flat background colour once the UI has loaded.
  std::optional<PixelStats> stats;
  const bool rendered = waitFor(
      [&] {
        stats = x->pixels(window->id);
        return stats && stats->distinctColours >= 8;
      },
      60s);
  const std::filesystem::path out = std::filesystem::path(VELMOR_SOURCE_DIR) / "test-output";
  std::filesystem::create_directories(out);
  const std::string shot = "import -display " + xvfb_->displayName() + " -window root '" +
                           (out / "shell-window.png").string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(shot.c_str()), 0) << "screenshot failed (imagemagick missing?)";
  ASSERT_TRUE(rendered) << "window stayed uniform: " << (stats ? stats->distinctColours : 0) << " colours";

  // Default settings keep the program running in the tray: the window goes, the process stays.
  ASSERT_TRUE(x->sendDeleteWindow(window->id));
  EXPECT_TRUE(waitFor([&] { return !x->find(kTitle)->mapped; }, 10s)) << "window still mapped after close";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(desktop->running()) << "the program quit although minimizeToTray is on";
  EXPECT_TRUE(bridge->call("GetDeviceID").ok);

  // A termination signal still ends it cleanly.
  const int status = desktop->stop(15s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With nowhere to hide to, the window is minimised instead, so it can still be brought back.
TEST_F(ShellWindowTest, WithoutATrayHostClosingMinimisesInsteadOfHiding) {
  auto x = XWindowProbe::open(xvfb_->displayName());
  ASSERT_TRUE(x);
  ASSERT_FALSE(x->trayHostPresent());
  auto desktop = startDesktop();
  auto window = waitWindow(*x);
  ASSERT_TRUE(window);
  auto bridge = BridgeClient::fromDataDir(data_.path(), 30s);
  ASSERT_TRUE(bridge);
  setMinimizeToTray(*bridge, true);

  ASSERT_TRUE(x->sendDeleteWindow(window->id));
  EXPECT_TRUE(waitFor([&] { return x->iconifyRequested(window->id); }, 10s)) << "no request to iconify";
  // No window manager here acts on it: the window stays mapped, and the program keeps running.
  EXPECT_TRUE(x->find(kTitle)->mapped);
  EXPECT_TRUE(desktop->running());
  EXPECT_TRUE(bridge->call("GetDeviceID").ok);
  const int status = desktop->stop(15s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(ShellWindowTest, QuitsOnCloseWhenMinimizeToTrayIsOff) {
  auto desktop = startDesktop();
  auto x = XWindowProbe::open(xvfb_->displayName());
  ASSERT_TRUE(x);
  auto window = waitWindow(*x);
  ASSERT_TRUE(window);
  auto bridge = BridgeClient::fromDataDir(data_.path(), 30s);
  ASSERT_TRUE(bridge);
  setMinimizeToTray(*bridge, false);

  ASSERT_TRUE(x->sendDeleteWindow(window->id));
  const int status = waitExit(*desktop, 20s);
  ASSERT_NE(status, -1) << "the program kept running after its window was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(ShellWindowTest, ForceQuitEndsTheProgramWhateverTheSetting) {
  auto desktop = startDesktop();
  auto x = XWindowProbe::open(xvfb_->displayName());
  ASSERT_TRUE(x);
  ASSERT_TRUE(waitWindow(*x));
  auto bridge = BridgeClient::fromDataDir(data_.path(), 30s);
  ASSERT_TRUE(bridge);
  // The tray's quit item takes this path; the answer may be lost as the program goes away.
  (void)bridge->call("ForceQuit", json::array(), 5s);
  const int status = waitExit(*desktop, 20s);
  ASSERT_NE(status, -1) << "the program kept running after ForceQuit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace velmor::test
