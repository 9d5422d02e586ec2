/*
 * Runs two file Managers back to back over the Link harness and checks whole transfers. It checks
 * that digests match, that each side's events for a transfer come in the expected order, and that
 * pacing keeps the sender near its high mark. It also checks that corruption, cancelling, channel
 * loss, offer timeouts and failing paths all end on both sides. Helpers set small flow-control
 * marks, run the offer-and-accept handshake, and park a transfer mid-file by holding delivery at
 * the receiver.
 */
#include "app/internal/files/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/internal/files/local_files.h"
#include "tests/files/support.h"

namespace velmor::filetransfer {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

// Flow control with small marks, so that even small files make the sender wait.
ManagerOptions paced() {
  // The sender pauses once 4 chunks are buffered and resumes when the amount drops to 1 chunk. A
  // zero progressInterval lets every chunk raise a progress event, which the count of 6 below
  // relies on.
  ManagerOptions o;
  o.highWater = 4 * kChunkSize;
  o.lowThreshold = kChunkSize;
  o.progressInterval = milliseconds(0);
  return o;
}

// Runs one transfer from `from` to `to` (accepted into `dir`), returns the id.
std::string transfer(Side& from, Side& to, const fs::path& file, const fs::path& dir) {
  // Sends the file, waits for the receiver's incoming event for that id, then accepts it into dir.
  auto id = from.manager->sendFile(file);
  EXPECT_TRUE(id.ok()) << id.errorText();
  // If sendFile failed, this returns an empty id, so the caller's later waits for that id find
  // nothing. A failed accept still returns the id.
  if (!id) return "";
  EXPECT_FALSE(to.events.waitFor("incoming", *id).is_null());
  auto dest = to.manager->acceptFile(*id, dir);
  EXPECT_TRUE(dest.ok()) << dest.errorText();
  return *id;
}

TEST(FileManager, TransfersBothWaysAtOnceWithEqualDigests) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Empty, one byte, exactly one chunk, one chunk and a byte, and many chunks with a tail.
  const size_t sizes[] = {0, 1, kChunkSize, kChunkSize + 1, (3u << 20) + 7};
  // Each size gets a fresh Link, so peakBuffered and lowSignals are counted for that size alone.
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Link link(paced(), paced());
    const std::string up = "up" + std::to_string(size) + ".bin";
    const std::string down = "down" + std::to_string(size) + ".bin";
    // Seeds size and size + 1 make the two files differ, so swapped contents would show as a
    // digest mismatch.
    writeFile(dir / up, randomBytes(size, size));
    writeFile(dir / down, randomBytes(size, size + 1));

    // Both offers are accepted before either done is awaited, so the two directions are in flight
    // at the same time.
    const std::string upId = transfer(link.a(), link.b(), dir / up, dir / "b");
    const std::string downId = transfer(link.b(), link.a(), dir / down, dir / "a");
    const auto upDone = link.b().events.waitFor("done", upId);
    const auto downDone = link.a().events.waitFor("done", downId);
    // Each sender must also reach done for its own transfer.
    ASSERT_FALSE(link.a().events.waitFor("done", upId).is_null());
    ASSERT_FALSE(link.b().events.waitFor("done", downId).is_null());

    EXPECT_EQ(digestOf(dir / "b" / up), digestOf(dir / up));
    EXPECT_EQ(digestOf(dir / "a" / down), digestOf(dir / down));
    EXPECT_EQ(upDone["path"], (dir / "b" / up).string());
    EXPECT_EQ(downDone.value("size", 0), static_cast<int64_t>(size));
    EXPECT_EQ(link.a().events.kinds(upId), (std::vector<std::string>{"accepted", "done"}));
    EXPECT_EQ(link.b().events.kinds(upId), (std::vector<std::string>{"incoming", "done"}));
    // No temporary file stays behind a good transfer.
    for (const auto& name : namesIn(dir / "b")) EXPECT_FALSE(name.ends_with(".part")) << name;
    // The sender never had more than its high mark and one chunk waiting in the channel.
    EXPECT_LE(link.a().channel->peakBuffered(), 4 * kChunkSize + kChunkSize + 512);
    // Above 1 MiB the sender must have stopped at its mark at least once, so the buffered amount
    // crossed down to the threshold and raised the low signal.
    if (size > (1u << 20)) {
      EXPECT_GT(link.a().channel->lowSignals(), 0u);
    }
  }
}

TEST(FileManager, ProgressCountsEveryByteAndEndsAtTheSize) {
  TempDir dir;
  fs::create_directories(dir / "in");
  writeFile(dir / "f", randomBytes(5 * kChunkSize + 3, 7));
  // The first run reports every chunk and the second coalesces reports over 50 ms. Either way,
  // byte counts must rise strictly and end at the full size.
  for (auto interval : {milliseconds(0), milliseconds(50)}) {
    ManagerOptions o = paced();
    o.progressInterval = interval;
    Link link(o, o);
    const std::string id = transfer(link.a(), link.b(), dir / "f", dir / "in");
    ASSERT_FALSE(link.a().events.waitFor("done", id).is_null());
    // Both sender and receiver report progress, and each must satisfy the same rules.
    for (Side* side : {&link.a(), &link.b()}) {
      int64_t last = 0;
      int count = 0;
      for (const auto& e : side->events.all()) {
        if (e["kind"] != "progress") continue;
        EXPECT_GT(e["bytes"].get<int64_t>(), last);
        last = e["bytes"];
        EXPECT_EQ(e["size"], 5 * kChunkSize + 3);
        ++count;
      }
      EXPECT_EQ(last, 5 * kChunkSize + 3);
      if (interval.count() == 0) {
        // 5 chunks plus 3 bytes is 6 chunk messages, so with a zero interval each side reports
        // exactly 6 times.
        EXPECT_EQ(count, 6);
      }
    }
    // Removing the received copy lets the next run land under the same name instead of f (1).
    fs::remove(dir / "in" / "f");
  }
}

TEST(FileManager, CorruptedTransferFailsOnBothSidesAndKeepsTheRealNameFree) {
  TempDir dir;
  fs::create_directories(dir / "in");
  writeFile(dir / "report.txt", randomBytes(100000, 3));
  ManagerOptions receiver = paced();
  // The receiver damages its first chunk, so its digest check fails. The receiver reports "sha256
  // mismatch", and the sender gets that same reason prefixed with "receiver: ".
  receiver.corruptFirstReceivedChunk = true;
  Link link(paced(), receiver);
  const std::string id = transfer(link.a(), link.b(), dir / "report.txt", dir / "in");
  EXPECT_EQ(link.b().events.waitFor("error", id)["error"], "sha256 mismatch");
  EXPECT_EQ(link.a().events.waitFor("error", id)["error"], "receiver: sha256 mismatch");
  EXPECT_EQ(link.a().events.kinds(id), (std::vector<std::string>{"accepted", "error"}));
  EXPECT_EQ(link.b().events.kinds(id), (std::vector<std::string>{"incoming", "error"}));
  EXPECT_FALSE(fs::exists(dir / "in" / "report.txt"));
  // The damaged bytes are kept, under the temporary name only.
  EXPECT_EQ(namesIn(dir / "in"), std::vector<std::string>{"report.txt." + id.substr(0, 8) + ".part"});
}

TEST(FileManager, OfferedNamesLandAsTheirBaseNameWithoutReplacing) {
  TempDir dir;
  fs::create_directories(dir / "downloads");
  writeFile(dir / "src", "payload");
  Link link;
  // Side a's raw channel is used instead of its manager, so offers can carry any name. Side b's
  // manager alone decides where each file lands.
  auto& peer = *link.a().channel;  // speaks for a sender that names its files as it likes
  const std::pair<std::string, std::string> cases[] = {
      {"../b.txt", "b.txt"}, {"b.txt", "b (1).txt"}, {"..\\..\\b.txt", "b (2).txt"}, {"/etc/c", "c"}};
  int n = 0;
  for (const auto& [offered, landed] : cases) {
    const std::string id = "id-" + std::to_string(++n);
    ControlMessage offer{
        .type = "offer", .id = id, .name = offered, .size = 7, .sha256 = digestOf(dir / "src")};
    ASSERT_TRUE(peer.sendText(encode(offer)).ok());
    EXPECT_EQ(link.b().events.waitFor("incoming", id)["name"], baseName(offered));
    auto dest = link.b().manager->acceptFile(id, dir / "downloads");
    ASSERT_TRUE(dest.ok()) << dest.errorText();
    EXPECT_EQ(*dest, dir / "downloads" / landed);
    const std::string bytes = "payload";
    // The 7 payload bytes and then done complete the transfer, matching the size and digest the
    // offer announced.
    ASSERT_TRUE(
        peer.sendBinary(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())).ok());
    ASSERT_TRUE(peer.sendText(encode({.type = "done", .id = id})).ok());
    EXPECT_EQ(link.b().events.waitFor("done", id)["path"], (dir / "downloads" / landed).string());
    EXPECT_EQ(readFile(dir / "downloads" / landed), "payload");
  }
  // The "../b.txt" offer wrote nothing next to downloads.
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  // A name with nothing left of it cannot be received into a folder.
  ASSERT_TRUE(peer.sendText(encode({.type = "offer", .id = "dots", .name = "..", .size = 1})).ok());
  // An offer whose name reduces to nothing still raises incoming. It is refused only when
  // accepted.
  ASSERT_FALSE(link.b().events.waitFor("incoming", "dots").is_null());
  EXPECT_EQ(link.b().manager->acceptFile("dots", dir / "downloads").errorText(),
            "create: the offer carries no usable file name");
}

TEST(FileManager, SecondUploadOfTheSameNameGetsANumber) {
  TempDir dir;
  fs::create_directories(dir / "downloads");
  writeFile(dir / "b.txt", "first");
  Link link;
  const std::string first = transfer(link.a(), link.b(), dir / "b.txt", dir / "downloads");
  // Waiting for done here means b.txt already exists when the second upload arrives, so the second
  // one must land as b (1).txt.
  ASSERT_FALSE(link.a().events.waitFor("done", first).is_null());
  writeFile(dir / "b.txt", "second");
  const std::string second = transfer(link.a(), link.b(), dir / "b.txt", dir / "downloads");
  EXPECT_EQ(link.b().events.waitFor("done", second)["path"], (dir / "downloads" / "b (1).txt").string());
  EXPECT_EQ(readFile(dir / "downloads" / "b.txt"), "first");
  EXPECT_EQ(readFile(dir / "downloads" / "b (1).txt"), "second");
}

// Holds the receiver's delivery once the sender is blocked at its high mark, mid-file.
std::string startHeldTransfer(Link& link, const TempDir& dir) {
  // A 2 MiB file is far beyond the 4-chunk mark, so the sender cannot finish while delivery is
  // held.
  writeFile(dir / "big", randomBytes(2u << 20, 11));
  auto id = link.a().manager->sendFile(dir / "big");
  EXPECT_TRUE(id.ok());
  EXPECT_FALSE(link.b().events.waitFor("incoming", *id).is_null());
  // Holding before accepting means no chunk reaches b's manager and nothing drains, so a's
  // buffered amount can only grow.
  link.b().channel->hold(true);
  EXPECT_TRUE(link.b().manager->acceptFile(*id, dir / "in").ok());
  EXPECT_FALSE(link.a().events.waitFor("accepted", *id).is_null());
  // The sender fills the channel up to its mark and waits there.
  while (link.a().channel->bufferedAmount() < 4 * kChunkSize) std::this_thread::yield();
  return *id;
}

TEST(FileManager, CancelStopsTheTransferFromEitherSide) {
  for (bool receiverCancels : {true, false}) {
    SCOPED_TRACE(receiverCancels ? "receiver cancels" : "sender cancels");
    TempDir dir;
    fs::create_directories(dir / "in");
    Link link(paced(), paced());
    const std::string id = startHeldTransfer(link, dir);
    Side& canceller = receiverCancels ? link.b() : link.a();
    Side& other = receiverCancels ? link.a() : link.b();
    // The cancel is issued while delivery is still held. Resuming delivery afterwards lets the
    // other side learn of it through the queued traffic.
    ASSERT_TRUE(canceller.manager->cancelTransfer(id).ok());
    link.b().channel->hold(false);
    ASSERT_FALSE(other.events.waitFor("canceled", id).is_null());

    // Both slots are free again: a new file goes through while the old one stays stopped.
    writeFile(dir / "next", "next");
    const std::string next = transfer(link.a(), link.b(), dir / "next", dir / "in");
    ASSERT_FALSE(link.a().events.waitFor("done", next).is_null());
    // No event for the cancelled id, on either side, may be done.
    for (Side* s : {&link.a(), &link.b()}) {
      for (const auto& kind : s->events.kinds(id)) EXPECT_NE(kind, "done");
    }
    // The partial data keeps its temporary name and is never renamed to big.
    EXPECT_FALSE(fs::exists(dir / "in" / "big"));
    EXPECT_TRUE(fs::exists(dir / "in" / ("big." + id.substr(0, 8) + ".part")));
    // The sender stopped well before the end of the file.
    int64_t sent = 0;
    // Takes the sender's last progress report for this id. It must stay below the 2 MiB file size.
    for (const auto& e : link.a().events.all())
      if (e["transferID"] == id && e["kind"] == "progress") sent = e["bytes"];
    EXPECT_LT(sent, 2 << 20);
  }
}

TEST(FileManager, ChannelClosingMidTransferEndsInErrorOnBothSides) {
  TempDir dir;
  fs::create_directories(dir / "in");
  Link link(paced(), paced());
  const std::string id = startHeldTransfer(link, dir);
  // Closing both ends makes the sender's next chunk fail. The receiver, still held, learns nothing
  // until its manager is closed.
  link.a().channel->closeBoth();
  EXPECT_EQ(link.a().events.waitFor("error", id)["error"], "send chunk: files channel not ready");
  link.b().manager->close();  // the session goes with its channel
  EXPECT_EQ(link.b().events.waitFor("error", id)["error"], "session ended");
  EXPECT_EQ(link.a().events.kinds(id), (std::vector<std::string>{"accepted", "error"}));
  EXPECT_EQ(link.b().events.kinds(id), (std::vector<std::string>{"incoming", "error"}));
  EXPECT_FALSE(fs::exists(dir / "in" / "big"));
  // After the close, new sends are refused before any file work.
  EXPECT_EQ(link.a().manager->sendFile(dir / "big").errorText(), "files channel not ready");
}

// Side a's timer is fired by hand instead of waiting 1234 ms. If the offer was accepted, the
// transfer finishes normally; if not, the offer is withdrawn with an error and the single send
// slot opens again.
TEST(FileManager, UnansweredOfferIsWithdrawnWhenItsTimerFires) {
  TempDir dir;
  writeFile(dir / "f", "x");
  fs::create_directories(dir / "in");
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    ManagerOptions o;
    o.offerTimeout = milliseconds(1234);
    Link link(o);
    auto id = link.a().manager->sendFile(dir / "f");
    ASSERT_TRUE(id.ok());
    // Exactly one timer is registered, with the configured offerTimeout.
    EXPECT_EQ(link.a().timers.delays(), std::vector<milliseconds>{milliseconds(1234)});
    // Only one outgoing transfer may be pending, so a second send is refused while the offer
    // waits.
    EXPECT_EQ(link.a().manager->sendFile(dir / "f").errorText(), "a transfer is already in progress");
    ASSERT_FALSE(link.b().events.waitFor("incoming", *id).is_null());
    if (accepted) {
      ASSERT_TRUE(link.b().manager->acceptFile(*id, dir / "in").ok());
      ASSERT_FALSE(link.a().events.waitFor("accepted", *id).is_null());
    }
    // Firing after acceptance must not disturb the running transfer.
    link.a().timers.fireAll();
    if (accepted) {
      EXPECT_FALSE(link.a().events.waitFor("done", *id).is_null());
      EXPECT_EQ(link.a().events.kinds(*id), (std::vector<std::string>{"accepted", "done"}));
    } else {
      EXPECT_EQ(link.a().events.kinds(*id), (std::vector<std::string>{"error"}));
      EXPECT_EQ(link.a().events.waitFor("error", *id)["error"], "offer timed out: no response");
      // The slot is free again.
      EXPECT_TRUE(link.a().manager->sendFile(dir / "f").ok());
    }
  }
}

TEST(FileManager, SendFileReportsEachFailingStep) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  writeFile(dir / "f", "x");
  Link link;
  // Each failing step puts its own name in front of the system's error text. A missing path fails
  // at open, while a folder opens but fails when read for hashing.
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "missing", "open: open " + (dir / "missing").string() + ": No such file or directory"},
      {dir / "folder", "hash: read " + (dir / "folder").string() + ": Is a directory"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(link.a().manager->sendFile(path).errorText(), error);
  link.a().channel->closeBoth();
  EXPECT_EQ(link.a().manager->sendFile(dir / "f").errorText(), "files channel not ready");
  // Accepting an id that was never offered fails with its own error.
  EXPECT_EQ(link.b().manager->acceptFile("nope", dir.path()).errorText(), "no such incoming transfer");
}

// Not a test: in-memory throughput with one progress event per chunk and with coalesced ones.
// Run with --gtest_also_run_disabled_tests --gtest_filter='*Throughput*'.
TEST(FileManager, DISABLED_Throughput) {
  TempDir dir;
  fs::create_directories(dir / "in");
  const size_t size = 256u << 20;
  writeFile(dir / "big", randomBytes(size, 5));
  // Each interval runs twice. The in folder is emptied between runs so each copy lands as big.
  for (auto interval : {milliseconds(0), milliseconds(50), milliseconds(0), milliseconds(50)}) {
    ManagerOptions o;
    o.progressInterval = interval;
    Link link(o, o);
    const auto start = std::chrono::steady_clock::now();
    const std::string id = transfer(link.a(), link.b(), dir / "big", dir / "in");
    ASSERT_FALSE(link.a().events.waitFor("done", id).is_null());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t progress = 0;
    for (const auto& e : link.b().events.all()) progress += e["kind"] == "progress";
    // Throughput is size divided by seconds, then by 2^20 to give MiB/s.
    std::printf("progress every %lld ms: %.1f MiB/s (%zu receiver progress events)\n",
                static_cast<long long>(interval.count()), size / s / (1 << 20), progress);
    fs::remove_all(dir / "in");
    fs::create_directories(dir / "in");
  }
}

}  // namespace
}  // namespace velmor::filetransfer
