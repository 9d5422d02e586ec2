// Files between two real programs through a real server: large transfers both ways verified by
// their digests, a corrupted one that must never look done, hostile and repeated names, and a
// receiver that gives up.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <random>

#include "tests/capture/support/xvfb.h"
#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"

namespace velmor::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 100 << 20 = 100 × 1,048,576 = 104,857,600 bytes (100 MiB).
constexpr int64_t kLarge = int64_t{100} << 20;

// Streams the file through OpenSSL's SHA-256 in 1 MiB reads and returns the digest as lowercase
// hex, 64 characters.
std::string sha256Of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // gcount() is used rather than the buffer size, so a short last read feeds only the bytes it
    // actually read. A final read of zero bytes adds nothing.
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high nibble comes first, so byte 0xa7 becomes "a7".
  for (unsigned i = 0; i < len; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

// The content is fixed by the seed. Each pass fills 16384 words (131072 bytes) and writes
// min(left, 131072) of them. 5 MiB is exactly 40 passes, and kLarge is exactly 800.
void writeRandom(const fs::path& p, int64_t size, uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> block(1 << 14);
  for (int64_t left = size; left > 0;) {
    for (auto& w : block) w = rng();
    const auto n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

// The first "done", "error" or "canceled" of transfer `id` on that side, skipping progress.
std::optional<json> transferEnd(Desktop& side, const std::string& id, std::chrono::seconds timeout = 240s) {
  // The timeout applies to each wait, not to the whole search. Progress events and events of other
  // transfers are skipped. The function gives nullopt once a single wait times out.
  while (auto ev = side.bridge().waitEvent("file:event", timeout)) {
    const auto kind = ev->value("kind", "");
    if (ev->value("transferID", "") == id && (kind == "done" || kind == "error" || kind == "canceled"))
      return ev;
  }
  return std::nullopt;
}

// Names in `dir` other than the temporary ones of unfinished transfers.
std::vector<std::string> finishedFiles(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    // Temporary ".part" files are left out, so a leftover partial file does not make these checks
    // fail.
    if (!name.ends_with(".part")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileTransferE2E : public ::testing::Test {
 protected:
  // The X display is given only to the agent, so it has a screen; the operator runs without one.
  void SetUp() override {
    auto x = testing::Xvfb::start({.width = 1280, .height = 720});
    ASSERT_TRUE(x) << x.errorText();
    xvfb = std::move(x).value();
    server = std::make_unique<testsupport::ServerProcess>(VELMOR_BIN_DIR);
  }

  // Starts both programs (the agent's with `agentEnv`) and an unattended session between them.
  void startSession(std::map<std::string, std::string> agentEnv = {}) {
    agent = std::make_unique<Desktop>(server->url(), xvfb->displayName(), std::move(agentEnv));
    op = std::make_unique<Desktop>(server->url());
    // The steps run in this order. Both programs connect to the server, the agent sets its
    // password, and the operator connects with it and waits for the reply. The session is then
    // started, and monitors:update shows that the control channel is open.
    for (auto* d : {agent.get(), op.get()}) ASSERT_TRUE(d->waitConnected());
    ASSERT_TRUE(agent->bridge().call("SetUnattendedPassword", {"open sesame"}).ok);
    ASSERT_TRUE(op->bridge().call("Connect", {agent->deviceId(), "password", "open sesame"}).ok);
    ASSERT_TRUE(op->bridge().waitEvent("connect:response", 20s));
    auto started = op->bridge().call("StartOperatorSession", {agent->deviceId()});
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(op->bridge().waitEvent("monitors:update", 30s)) << "control channel never opened";
    downloads = agent->home() / "Downloads";
  }

  std::string send(const fs::path& file) {
    auto id = op->bridge().call("SendFile", {file.string()});
    EXPECT_TRUE(id.ok) << id.error;
    // On failure this records a non-fatal error and returns "". transferEnd then finds no matching
    // event and times out.
    return id.ok ? id.result.get<std::string>() : "";
  }

  void TearDown() override {
    // The session is ended even when the test passes; program output is printed only after a
    // failure.
    if (op) op->bridge().call("EndSession");
    if (!HasFailure()) return;
    for (auto [name, d] : {std::pair{"agent", agent.get()}, std::pair{"operator", op.get()}}) {
      if (d) d->printOutput(name);
    }
  }

  std::unique_ptr<testing::Xvfb> xvfb;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<Desktop> agent;
  std::unique_ptr<Desktop> op;
  fs::path downloads;
};

TEST_F(FileTransferE2E, AHundredMebibytesGoUpAndComeBackWithTheSameDigest) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  const auto upload = op->home() / "big.bin";
  writeRandom(upload, kLarge, 1);
  const auto digest = sha256Of(upload);

  const auto up = send(upload);
  auto received = agent->bridge().waitEvent("file:received", 240s);
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, (downloads / "big.bin").string());
  // Both sides must report "done" for the same transfer id before the digests are compared.
  for (Desktop* side : {op.get(), agent.get()}) {
    auto end = transferEnd(*side, up);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["kind"], "done") << end->dump();
  }
  EXPECT_EQ(sha256Of(downloads / "big.bin"), digest);

  // Pulled back by its path under the agent's home, into a folder of the operator's.
  const auto back = op->home() / "back";
  fs::create_directories(back);
  ASSERT_TRUE(op->bridge().call("RequestRemoteFile", {"Downloads/big.bin"}).ok);
  std::optional<json> offer;
  // The pulled file is offered to the operator as an "incoming" file:event. Other events are
  // skipped until that offer arrives.
  while (auto ev = op->bridge().waitEvent("file:event", 60s)) {
    if ((*ev)["kind"] == "incoming") {
      offer = ev;
      break;
    }
  }
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["name"], "big.bin");
  EXPECT_EQ((*offer)["size"], kLarge);
  const std::string down = (*offer)["transferID"];
  // Accepting names the transfer and the folder to save into; the file then keeps its offered
  // name, big.bin.
  auto accepted = op->bridge().call("AcceptFile", {down, back.string()});
  ASSERT_TRUE(accepted.ok) << accepted.error;
  for (Desktop* side : {op.get(), agent.get()}) {
    auto end = transferEnd(*side, down);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["kind"], "done") << end->dump();
  }
  EXPECT_EQ(sha256Of(back / "big.bin"), digest);
}

TEST_F(FileTransferE2E, ACorruptedTransferFailsOnBothSidesAndLeavesNothingUnderTheRealName) {
  // Only the receiving agent gets the corruption flag, so the sender's data is sound and the
  // receiver's check fails.
  ASSERT_NO_FATAL_FAILURE(startSession({{"VELMOR_TEST_CORRUPT_RECEIVED_FILES", "1"}}));
  const auto upload = op->home() / "data.bin";
  writeRandom(upload, 5 << 20, 2);

  const auto id = send(upload);
  auto atReceiver = transferEnd(*agent, id);
  ASSERT_TRUE(atReceiver);
  EXPECT_EQ((*atReceiver)["kind"], "error");
  EXPECT_EQ((*atReceiver)["error"], "sha256 mismatch");
  auto atSender = transferEnd(*op, id);
  ASSERT_TRUE(atSender);
  EXPECT_EQ((*atSender)["kind"], "error");
  // The sender reports the receiver's error text with "receiver: " in front of it.
  EXPECT_EQ((*atSender)["error"], "receiver: sha256 mismatch");
  EXPECT_FALSE(agent->bridge().sawEvent("file:received"));
  EXPECT_EQ(finishedFiles(downloads), std::vector<std::string>{});
}

// The sender's own folders never reach the receiver: only the base name lands, and a name already
// taken is never replaced.
TEST_F(FileTransferE2E, UploadsThroughAParentFolderLandUnderTheirBaseNameBesideEarlierOnes) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  fs::create_directories(op->home() / "sub");
  std::ofstream(op->home() / "b.txt") << "hello";
  // The path runs through "sub/..", so the raw string holds a parent reference. Only "b.txt" must
  // arrive.
  const auto hostile = op->home() / "sub" / ".." / "b.txt";
  // Sending the same name a second time lands as "b (1).txt"; the suffix goes before the
  // extension.
  for (const char* expected : {"b.txt", "b (1).txt"}) {
    const auto id = send(hostile);
    auto received = agent->bridge().waitEvent("file:received", 60s);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (downloads / expected).string());
    auto end = transferEnd(*op, id);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["kind"], "done");
  }
  EXPECT_EQ(finishedFiles(downloads), (std::vector<std::string>{"b (1).txt", "b.txt"}));
  std::ifstream in(downloads / "b (1).txt");
  // The numbered copy holds the same bytes as the first one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
}

TEST_F(FileTransferE2E, AReceiverThatCancelsStopsTheSender) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  const auto upload = op->home() / "big.bin";
  writeRandom(upload, kLarge, 3);

  const auto id = send(upload);
  // Once bytes are arriving, the agent gives up on the file.
  std::optional<json> progress;
  // The first progress event for this id on the agent shows that bytes are arriving before the
  // cancel is sent.
  while (auto ev = agent->bridge().waitEvent("file:event", 60s)) {
    if ((*ev)["kind"] == "progress" && (*ev)["transferID"] == id) {
      progress = ev;
      break;
    }
  }
  ASSERT_TRUE(progress);
  ASSERT_TRUE(agent->bridge().call("CancelTransfer", {id}).ok);

  auto atSender = transferEnd(*op, id);
  ASSERT_TRUE(atSender);
  EXPECT_EQ((*atSender)["kind"], "canceled") << atSender->dump();
  EXPECT_FALSE(agent->bridge().sawEvent("file:received"));
  EXPECT_EQ(finishedFiles(downloads), std::vector<std::string>{});

  // The sender's slot is free again: the next file goes through.
  std::ofstream(op->home() / "after.txt") << "after";
  // Sent only after the sender has reported "canceled", to show that a new transfer can still go
  // through.
  const auto next = send(op->home() / "after.txt");
  auto end = transferEnd(*op, next);
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["kind"], "done") << end->dump();
  // Only after.txt is finished; the cancelled big.bin left nothing under a real name.
  EXPECT_EQ(finishedFiles(downloads), std::vector<std::string>{"after.txt"});
}

}  // namespace
}  // namespace velmor::test
