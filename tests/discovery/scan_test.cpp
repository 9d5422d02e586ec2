#include "app/internal/discovery/scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::discovery {
namespace {

using namespace std::chrono_literals;
using velmor::test::ChildProcess;
using velmor::test::TempDir;

// Scans reach the daemon through the system bus named by DBUS_SYSTEM_BUS_ADDRESS. The D-Bus
// library keeps what it learnt of the first address for the life of the process, so every test
// here uses one address: a socket path of this process, where a private bus listens only while a
// daemon test runs.
class BusAddress : public ::testing::Environment {
 public:
  static const std::filesystem::path& dir() {
    static const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("velmor-avahi-test-" + std::to_string(::getpid()));
    return d;
  }
  static std::string address() { return "unix:path=" + (dir() / "bus").string(); }
  void SetUp() override {
    std::filesystem::create_directories(dir());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir(), ec);
  }
};
const auto* const kBusAddress = ::testing::AddGlobalTestEnvironment(new BusAddress);

TEST(ScanProxies, NoDaemonGivesAnEmptyListAtOnce) {
  // Nothing listens on the bus address outside the daemon tests.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = scanProxies(*platform::makeMdnsBrowser(), std::stop_token{});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_TRUE(r->empty());
  EXPECT_LT(took, 1s);
}

// A private system bus and Avahi daemon for this test alone. The daemon gets a network namespace
// with only an mDNS-capable loopback, and a mount namespace whose /run is its own, so neither a
// host daemon nor a parallel test can collide with its pid file or socket. The scanning code
// reaches it over the private bus only, whatever namespace the test itself runs in.
class PrivateAvahi {
 public:
  // Empty when the daemon is up; otherwise why it could not be started.
  std::string start() {
    if (::geteuid() != 0) return "needs root to give the daemon its own network and mount namespaces";
    for (const char* bin : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-publish",
                            "/usr/bin/unshare", "/bin/sh"}) {
      if (!std::filesystem::exists(bin)) return std::string(bin) + " is not installed";
    }
    busAddress_ = BusAddress::address();
    std::error_code ec;
    std::filesystem::remove(BusAddress::dir() / "bus", ec);  // a socket left by an earlier bus
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)"
        << busAddress_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                          "[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

    bus_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon", std::map<std::string, std::string>{},
        std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                 "--print-address=1"});
    if (bus_->waitForLine("unix:", 10s).empty()) return "private dbus-daemon did not start";

    const std::string script =
        "ip link set lo up && ip link set lo multicast on && mount -t tmpfs tmpfs /run && "
        "mkdir -p /run/avahi-daemon && exec /usr/sbin/avahi-daemon --no-drop-root --no-chroot --no-rlimits "
        "-f " +
        (dir_ / "avahi.conf").string() + " 2>&1";
    avahi_ = std::make_unique<ChildProcess>(
        "/usr/bin/unshare", std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", busAddress_}},
        std::vector<std::string>{"--net", "--mount", "/bin/sh", "-c", script});
    if (avahi_->waitForLine("Server startup complete", 10s).empty()) {
      std::string out;
      for (const auto& l : avahi_->lines()) out += "\n  " + l;
      return "avahi-daemon did not come up:" + out;
    }
    return "";
  }

  // Publishes one service for as long as the returned process lives.
  std::unique_ptr<ChildProcess> publish(const std::string& name, int port,
                                        const std::vector<std::string>& txt) {
    // avahi-publish reports on stderr; the test's strings carry no single quotes.
    std::string cmd =
        "exec /usr/bin/avahi-publish -s '" + name + "' " + kServiceType + " " + std::to_string(port);
    for (const auto& t : txt) cmd += " '" + t + "'";
    cmd += " 2>&1";
    auto p = std::make_unique<ChildProcess>(
        "/bin/sh", std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", busAddress_}},
        std::vector<std::string>{"-c", cmd});
    if (p->waitForLine("Established", 10s).empty()) return nullptr;
    return p;
  }

  const std::string& busAddress() const { return busAddress_; }

 private:
  TempDir dir_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> avahi_;  // declared last: stopped before the bus
};

class ScanWithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = avahi_.start();
    if (!why.empty()) GTEST_SKIP() << "no private Avahi daemon: " << why;
  }
  PrivateAvahi avahi_;
};

TEST_F(ScanWithDaemon, FindsAPublishedProxyWithItsTxtRecords) {
  auto proxy = avahi_.publish("velmor-test-proxy", 4443,
                              {"proxy_id=first", "topology=star", "version=2.0", "fingerprint=sha256:AA:BB",
                               "features=relay,tcp", "ignored=1", "proxy_id=p-42"});
  ASSERT_NE(proxy, nullptr) << "avahi-publish did not establish the service";

  const auto t0 = std::chrono::steady_clock::now();
  auto r = scanProxies(*platform::makeMdnsBrowser(), std::stop_token{});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.ok()) << r.errorText();
  ASSERT_EQ(r->size(), 1u) << "one entry per service, whatever the interfaces";
  const ProxyEntry& e = r->front();
  EXPECT_EQ(e.proxyId, "p-42") << "the last of a repeated key wins, in record order";
  EXPECT_EQ(e.topology, "star");
  EXPECT_EQ(e.version, "2.0");
  EXPECT_EQ(e.fingerprint, "sha256:AA:BB");
  EXPECT_EQ(e.features, (std::vector<std::string>{"relay", "tcp"}));
  EXPECT_EQ(e.port, 4443);
  EXPECT_EQ(e.addrV4, "127.0.0.1");
  EXPECT_TRUE(e.host.ends_with(".local")) << e.host;
  EXPECT_GE(took, 4900ms) << "the browse runs its full 5 s";
  EXPECT_LT(took, 6s);
}

TEST_F(ScanWithDaemon, NothingPublishedGivesAnEmptyListAndCancellationEndsTheBrowse) {
  auto r = browseProxies(*platform::makeMdnsBrowser(), std::stop_token{}, 1500ms);
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_TRUE(r->empty());

  std::stop_source scope;
  std::jthread cancel([&] {
    std::this_thread::sleep_for(200ms);
    scope.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  r = scanProxies(*platform::makeMdnsBrowser(), scope.get_token());
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace velmor::discovery
