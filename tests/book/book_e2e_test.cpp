// The book of real programs, driven over their loopback bridges as the browser-mode page drives it:
// presence from a real server, and a book carried from one program to another by path.
#include <gtest/gtest.h>

#include "tests/e2e/desktop.h"
#include "tests/server/support/server_process.h"

namespace velmor::test {
namespace {

using nlohmann::json;

std::string dashed(const std::string& id) {
  return id.substr(0, 3) + "-" + id.substr(3, 3) + "-" + id.substr(6);
}

json ok(Desktop& d, const std::string& op, json args = json::array()) {
  auto r = d.bridge().call(op, std::move(args));
  EXPECT_TRUE(r.ok) << op << ": " << r.error;
  return r.result;
}

TEST(BookEndToEnd, PresenceComesFromTheServerAndABookMovesBetweenProgramsByPath) {
  testsupport::ServerProcess server(VELMOR_BIN_DIR);
  Desktop a(server.url());
  Desktop b(server.url());
  ASSERT_TRUE(a.waitConnected());
  ASSERT_TRUE(b.waitConnected());
  const std::string bId = b.deviceId();
  ASSERT_EQ(bId.size(), 9u);

  const json group = ok(a, "AddGroup", {"Lab", "#14b8a6"});
  ok(a, "AddContact", {bId, "B's desk", "", group["id"], "second floor"});
  ok(a, "AddContact", {"999999999", "Nobody", "", "", ""});

  // Asked as the page asks: in the dashed form, answered under the same keys.
  EXPECT_EQ(ok(a, "GetContactsOnlineStatus", json::array({json::array({dashed(bId), "999-999-999"})})),
            (json{{dashed(bId), true}, {"999-999-999", false}}));
  EXPECT_EQ(ok(a, "GetContactsOnlineStatus", json::array({json::array()})), json::object());

  // No window, so no dialog: the page names the file.
  EXPECT_EQ(a.bridge().call("ExportBookJSON").error,
            "no file dialog without the desktop window: give the file's path");
  const std::string plain = (a.home() / "book.json").string();
  const std::string sealed = (a.home() / "book.rabkp").string();
  ASSERT_EQ(ok(a, "ExportBookJSON", {plain}), plain);
  ASSERT_EQ(ok(a, "ExportBookEncrypted", {"backup", sealed}), sealed);

  EXPECT_EQ(ok(b, "PreviewBookFile", {plain}), (json{{"groups", 1}, {"contacts", 2}}));
  EXPECT_EQ(ok(b, "ImportBookJSON", {plain, "skip"}),
            (json{{"added", 2}, {"updated", 0}, {"skipped", 0}, {"errors", nullptr}}));
  EXPECT_EQ(ok(b, "PreviewBookEncrypted", {sealed, "backup"}), (json{{"groups", 1}, {"contacts", 2}}));
  EXPECT_EQ(ok(b, "ImportBookEncrypted", {sealed, "backup", "merge"}),
            (json{{"added", 0}, {"updated", 2}, {"skipped", 0}, {"errors", nullptr}}));

  const json groups = ok(b, "ListGroups");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "Lab");
  const json contacts = ok(b, "ListContacts", json::array({groups[0]["id"]}));
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["deviceId"], bId);
  EXPECT_EQ(contacts[0]["label"], "B's desk");
  EXPECT_EQ(contacts[0]["notes"], "second floor");
  EXPECT_EQ(ok(b, "SearchContacts", {"Nobody"}).size(), 1u);
}

}  // namespace
}  // namespace velmor::test
