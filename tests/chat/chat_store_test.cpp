/*
 * Saves six messages to a database in a temporary folder and checks that the store's history query
 * for one peer returns messages in both directions, newest first and capped by the limit.
 */
#include "app/internal/chat/chat_store.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmor::chat {
namespace {

// Nine-digit IDs; kPeer also appears as "222-222-222" in row "a", and both spellings must select
// the same conversation.
constexpr const char* kMe = "111111111";
constexpr const char* kPeer = "222222222";
constexpr const char* kOther = "333333333";

TEST(ChatStore, AConversationGathersBothDirectionsNewestLimitOnly) {
  test::TempDir dir;
  auto db = db::Database::open(dir / "app.db").value();
  Store store(db);
  // Sent rows carry the peer as the UI wrote it; received rows carry us as peer and it as sender.
  const Message rows[] = {
      {"a", "222-222-222", kMe, "to peer 1", 10}, {"b", kMe, kPeer, "from peer 1", 11},
      {"c", kOther, kMe, "to someone else", 12},  {"d", kMe, kOther, "from someone else", 13},
      {"e", kPeer, kMe, "to peer 2", 14},         {"f", kMe, kPeer, "from peer 2", 15},
  };
  for (const auto& m : rows) ASSERT_TRUE(store.save(m));

  // A limit of -1 returns both of kOther's rows, so a negative limit puts no cap on the result
  // here.
  struct Case {
    std::string asked;
    int64_t limit;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      {kPeer, 100, {"f", "e", "b", "a"}},
      {"222-222-222", 100, {"f", "e", "b", "a"}},
      {kPeer, 3, {"f", "e", "b"}},
      {kOther, -1, {"d", "c"}},
      {"444444444", 100, {}},
  };
  // For kPeer, rows c and d belong to kOther and are left out; limit 3 drops a, the oldest at time
  // 10; an unknown peer gives an empty list rather than an error.
  for (const auto& c : cases) {
    auto got = store.history(c.asked, c.limit);
    ASSERT_TRUE(got) << got.errorText();
    std::vector<std::string> ids;
    for (const auto& m : *got) ids.push_back(m.id);
    EXPECT_EQ(ids, c.ids) << c.asked << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace velmor::chat
