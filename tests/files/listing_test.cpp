// The peer's listings and pulls of the shared folder.
#include <gtest/gtest.h>

#include <chrono>

#include "app/internal/files/manager.h"
#include "tests/files/support.h"

namespace velmor::filetransfer {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

// Keeps only the entry names, in the order the listing gave them, so each case checks order as
// well as contents.
std::vector<std::string> names(const DirListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

TEST(FileListing, RemoteListingsAreServedFromTheSharedFolderOnly) {
  TempDir dir;
  const auto home = dir / "home";
  fs::create_directories(home / "Docs" / "inner");
  writeFile(home / "Docs" / "a.txt", "12345");
  writeFile(home / "b.txt", "");
  writeFile(home / "B.txt", "");
  fs::create_directories(dir / "secret");
  writeFile(dir / "secret" / "key", "k");
  // Side b shares home and answers; side a sends every request, so the cases exercise b's path
  // handling.
  ManagerOptions agent;
  agent.sharedRoot = home;
  Link link({}, agent);
  struct Case {
    std::string path;
    std::vector<std::string> names;
  };
  // Relative paths, and absolute ones that lie inside home, resolve under the shared folder. A
  // missing folder, a path that climbs out, or an absolute path outside all still succeed but come
  // back with no entries, as the ok assertion below requires.
  const Case cases[] = {
      {"", {"B.txt", "Docs", "b.txt"}},  // byte order: upper case first, folders not first
      {"Docs", {"a.txt", "inner"}},
      {(home / "Docs").string(), {"a.txt", "inner"}},
      {"Docs/missing", {}},
      {"..", {}},
      {"../secret", {}},
      {(dir / "secret").string(), {}},
  };
  for (const auto& c : cases) {
    auto listing = link.a().manager->requestRemoteDir(c.path);
    ASSERT_TRUE(listing.ok()) << c.path << ": " << listing.errorText();
    EXPECT_EQ(names(*listing), c.names) << c.path;
    EXPECT_FALSE(listing->partial);
  }
  // Docs holds a.txt with 5 bytes and the folder inner, so index 0 is the file and index 1 the
  // folder. For modAt the test only requires that it is set.
  auto docs = link.a().manager->requestRemoteDir("Docs");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->entries.size(), 2u);
  EXPECT_EQ(docs->entries[0].size, 5);
  EXPECT_FALSE(docs->entries[0].isDir);
  EXPECT_TRUE(docs->entries[1].isDir);
  EXPECT_GT(docs->entries[0].modAt, 0);
}

TEST(FileListing, ListingTooLargeForOneMessageIsCutAndMarked) {
  TempDir dir;
  const auto home = dir / "home";
  fs::create_directories(home);
  std::vector<std::string> all;
  // Each name is a zero-padded number, a dash and 90 x's, 95 characters in all. Byte order
  // therefore matches creation order, and 1200 such names cannot fit in one message.
  for (int i = 0; i < 1200; ++i) {
    char name[160];
    std::snprintf(name, sizeof name, "%04d-%s", i, std::string(90, 'x').c_str());
    all.emplace_back(name);
    writeFile(home / name, "");
  }
  ManagerOptions agent;
  agent.sharedRoot = home;
  Link link({}, agent);
  auto listing = link.a().manager->requestRemoteDir("");
  ASSERT_TRUE(listing.ok()) << listing.errorText();
  EXPECT_TRUE(listing->partial);
  const auto got = names(*listing);
  ASSERT_GT(got.size(), 100u);
  ASSERT_LT(got.size(), all.size());
  // The entries that fit are the first ones, and one more would not have fitted.
  EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(got.size())));
  // Re-encodes the entries that were returned, with a 36-character reqID and partial set. The
  // result must still fit in kMaxMessageSize.
  ControlMessage m{
      .type = "ls-result", .reqID = std::string(36, 'r'), .entries = listing->entries, .partial = true};
  EXPECT_LE(encode(m).size(), webrtc::kMaxMessageSize);
  // Adding the next name in order, with the last modAt reused so the new entry is sized like a
  // real one, must go over the limit. This proves the cut came as late as it could.
  m.entries.push_back({all[got.size()], 0, false, listing->entries.back().modAt});
  EXPECT_GT(encode(m).size(), webrtc::kMaxMessageSize);
}

// A 20 ms listTimeout keeps the wait short.
TEST(FileListing, UnansweredListingTimesOut) {
  ManagerOptions o;
  o.listTimeout = std::chrono::milliseconds(20);
  // Side b has no sharedRoot, so the request is never answered and can only end by timing out.
  Link link(o, {});  // the other side shares nothing, so it never answers
  EXPECT_EQ(link.a().manager->requestRemoteDir("").errorText(), "directory listing timed out");
  // Once the channel is closed, a request fails because the channel is not ready, not by waiting
  // out the timeout.
  link.a().channel->closeBoth();
  EXPECT_EQ(link.a().manager->requestRemoteDir("").errorText(), "files channel not ready");
}

// Two stray replies with an unknown reqID go straight over b's raw channel. The file is written
// only after that, so if a stale reply were wrongly taken, the listing would show "x" rather than
// "only".
TEST(FileListing, LateOrRepeatedAnswersAreDropped) {
  ManagerOptions agent;
  TempDir dir;
  agent.sharedRoot = dir.path();
  Link link({}, agent);
  // Answers for requests nobody waits for change nothing, and the next request still works.
  ControlMessage stray{.type = "ls-result", .reqID = "gone", .entries = {{"x", 1, false, 1}}};
  ASSERT_TRUE(link.b().channel->sendText(encode(stray)).ok());
  ASSERT_TRUE(link.b().channel->sendText(encode(stray)).ok());
  writeFile(dir / "only", "");
  auto listing = link.a().manager->requestRemoteDir("");
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(names(*listing), std::vector<std::string>{"only"});
}

TEST(FileListing, PulledFilesAreOfferedFromTheSharedFolder) {
  TempDir dir;
  const auto home = dir / "home";
  fs::create_directories(home / "Docs");
  fs::create_directories(dir / "got");
  writeFile(home / "Docs" / "r.txt", randomBytes(50000, 9));
  writeFile(dir / "outside.txt", "no");
  ManagerOptions agent;
  agent.sharedRoot = home;
  Link link({}, agent);
  // Outside the shared folder first: never offered, so the first offer is the good pull.
  ASSERT_TRUE(link.a().manager->requestRemoteFile("../outside.txt").ok());
  ASSERT_TRUE(link.a().manager->requestRemoteFile("Docs/r.txt").ok());
  // There must be exactly one incoming event, and it must be r.txt. The count over all events at
  // the end confirms that the outside request produced no offer.
  auto incoming = link.a().events.waitFor("incoming");
  ASSERT_FALSE(incoming.is_null());
  EXPECT_EQ(incoming["name"], "r.txt");
  const std::string id = incoming["transferID"];
  ASSERT_TRUE(link.a().manager->acceptFile(id, dir / "got").ok());
  ASSERT_FALSE(link.a().events.waitFor("done", id).is_null());
  EXPECT_EQ(digestOf(dir / "got" / "r.txt"), digestOf(home / "Docs" / "r.txt"));
  // On the requesting side, a pull appears as incoming and then done, with no accepted step,
  // because the requester is the receiver.
  EXPECT_EQ(link.a().events.kinds(id), (std::vector<std::string>{"incoming", "done"}));
  int offers = 0;
  for (const auto& e : link.a().events.all()) offers += e["kind"] == "incoming";
  EXPECT_EQ(offers, 1);
}

}  // namespace
}  // namespace velmor::filetransfer
