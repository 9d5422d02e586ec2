/*
 * Tests the helpers that decide where received files land and which paths a peer may reach.
 * baseName reduces an offered name to its last path element. numberedName and firstFreeName build
 * and pick a free " (n)" name, and renameWithoutReplacing moves a finished file into place without
 * overwriting. resolveInside maps a peer's path into the shared folder, or refuses it.
 */
#include "app/internal/files/local_files.h"

#include <gtest/gtest.h>

#include "tests/files/support.h"

namespace velmor::filetransfer {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(LocalFiles, OfferedNamesKeepOnlyTheirLastElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"b.txt", "b.txt"},
      {"../b.txt", "b.txt"},
      {"..\\b.txt", "b.txt"},
      {"/etc/b.txt", "b.txt"},
      {"a/../../b.txt", "b.txt"},
      {"C:\\x\\b.txt", "b.txt"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/", ""},
      {"a/..", ""},
      {std::string("b\0.txt", 6), ""},
  };
  for (const auto& [offered, base] : cases) EXPECT_EQ(baseName(offered), base) << offered;
}

// The number goes before the last extension only, so archive.tar.gz becomes archive.tar (2).gz. A
// name with a leading dot, such as .profile, counts as having no extension.
TEST(LocalFiles, NumberedNamesGoBeforeTheLastExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/b.txt", "/d/b (2).txt"},
      {"/d/archive.tar.gz", "/d/archive.tar (2).gz"},
      {"/d/.profile", "/d/.profile (2)"},
      {"/d/README", "/d/README (2)"},
  };
  for (const auto& [name, numbered] : cases) EXPECT_EQ(numberedName(name, 2).string(), numbered);
}

TEST(LocalFiles, ReceivedFilesNeverReplaceOthers) {
  TempDir dir;
  writeFile(dir / "b.txt", "old");
  writeFile(dir / "b (1).txt", "older");
  // b.txt and b (1).txt are both taken, so the first free name is b (2).txt.
  auto free = firstFreeName(dir / "b.txt");
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(*free, dir / "b (2).txt");

  // The free name got taken after it was chosen: the rename moves on instead of replacing.
  writeFile(dir / "b (2).txt", "raced");
  writeFile(dir / "part", "new");
  // It is given the wanted name and the chosen free one. Because b (2).txt is now taken, it moves
  // on to b (3).txt, leaves the other file untouched and removes the source.
  auto placed = renameWithoutReplacing(dir / "part", dir / "b.txt", *free);
  ASSERT_TRUE(placed.ok()) << placed.errorText();
  EXPECT_EQ(*placed, dir / "b (3).txt");
  EXPECT_EQ(testing::readFile(dir / "b (2).txt"), "raced");
  EXPECT_EQ(testing::readFile(dir / "b (3).txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "part"));
}

TEST(LocalFiles, PeerRequestsStayInsideTheSharedFolder) {
  TempDir dir;
  const auto root = dir / "home";
  std::filesystem::create_directories(root / "docs");
  std::filesystem::create_directories(dir / "elsewhere");
  // The link lies inside root but leads to a folder outside it, so resolution must follow links
  // before checking containment.
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "out");
  // A missing path that stays inside resolves, so a file to be created there is allowed.
  // docs/../../home2 begins with the same characters as home, yet lies outside it.
  const std::pair<std::string, std::string> cases[] = {
      {"", root.string()},
      {"docs", (root / "docs").string()},
      {"docs/../docs", (root / "docs").string()},
      {(root / "docs").string(), (root / "docs").string()},
      {"missing/x.txt", (root / "missing/x.txt").string()},
      {"..", "outside the shared folder"},
      {"../elsewhere", "outside the shared folder"},
      {"/etc/passwd", "outside the shared folder"},
      {"out", "outside the shared folder"},  // a link leading out
      {"docs/../../home2", "outside the shared folder"},
  };
  for (const auto& [asked, want] : cases) {
    auto got = resolveInside(root, asked);
    EXPECT_EQ(got.ok() ? got->string() : got.errorText(), want) << asked;
  }
}

}  // namespace
}  // namespace velmor::filetransfer
