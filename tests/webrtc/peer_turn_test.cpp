// TURN servers reach webrtcbin with their credentials intact: against a local coturn using the
// time-limited REST scheme (user "expiry:device", password Base64 of an HMAC, so ':' '/' '+' '='
// all need encoding), a relay candidate is gathered with the right password and none with a wrong
// one. Skipped when coturn is not installed.
#include <netinet/in.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/internal/webrtc/peer.h"
#include "common/encoding.h"
#include "tests/support/line_process.h"
#include "tests/webrtc/peer_pair.h"

namespace velmor::webrtc::testing {
namespace {

constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kSecret = "shared-secret";

int freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string restPassword(const std::string& user) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha1(), kSecret, static_cast<int>(std::strlen(kSecret)),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &len);
  return base64Encode(std::span<const uint8_t>(mac, len));
}

// Gathers for a while with the given TURN entry; true when a relay candidate was found.
bool gathersRelayCandidate(int port, const std::string& user, const std::string& password) {
  std::mutex mu;
  bool relay = false;
  PeerOptions options;
  options.addLoopbackCandidates = true;
  auto created = Peer::create(
      "123456789",
      [&](std::string_view kind, const std::string&, const std::string& data) {
        std::lock_guard lock(mu);
        if (kind == kIceKind && data.find(" typ relay") != std::string::npos) relay = true;
        return Status::success();
      },
      {{{"turn:127.0.0.1:" + std::to_string(port) + "?transport=udp"}, user, password}}, options);
  EXPECT_TRUE(created) << created.errorText();
  if (!created) return false;
  auto peer = std::move(created.value());
  EXPECT_TRUE(peer->agentSetup());
  EXPECT_TRUE(peer->agentCreateOffer());
  return waitUntil(
      [&] {
        std::lock_guard lock(mu);
        return relay;
      },
      3s);
}

TEST(PeerTurn, CredentialsWithReservedCharactersReachTheTurnServer) {
  if (!std::filesystem::exists(kTurnServer)) GTEST_SKIP() << "coturn is not installed";
  const int port = freeUdpPort();
  test::LineProcess turn(
      {.argv = {kTurnServer, "-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                "--relay-ip=127.0.0.1", "--use-auth-secret", std::string("--static-auth-secret=") + kSecret,
                "--realm=velmor.test", "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli"},
       .stderrPath = "/dev/null"});
  std::this_thread::sleep_for(300ms);

  const std::string user = std::to_string(std::time(nullptr) + 3600) + ":123456789";
  std::string password = restPassword(user);
  // Make sure the case that needs encoding is covered whatever the HMAC came out as.
  ASSERT_NE(password.find_first_of("/+="), std::string::npos);
  EXPECT_TRUE(gathersRelayCandidate(port, user, password));
  EXPECT_FALSE(gathersRelayCandidate(port, user, "wrong"));
}

}  // namespace
}  // namespace velmor::webrtc::testing
