// The embedded UI table, as both the window's URL scheme and the loopback bridge read it.
#include <gtest/gtest.h>

#include <string>

#include "app/resources/ui_assets.h"

namespace velmor::ui {
namespace {

TEST(UiAssets, IndexIsHtmlAndRootMeansIndex) {
  auto index = findUiAsset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->contentType, "text/html");
  EXPECT_NE(index->bytes.find("<html"), std::string_view::npos);
  auto root = findUiAsset("/");
  ASSERT_TRUE(root);
  // Equal data pointers show that "/" points at the same stored bytes as "/index.html", not a
  // second copy.
  EXPECT_EQ(root->bytes.data(), index->bytes.data());
}

TEST(UiAssets, BuiltUiHasItsScriptBundleAsJavascript) {
  if (uiIsPlaceholder()) GTEST_SKIP() << "frontend/dist was not built when this program was configured";
  int scripts = 0;
  for (auto path : uiAssetPaths()) {
    // Only paths under /assets/ that end in .js count as script bundles; any other asset is
    // skipped.
    if (!path.starts_with("/assets/") || !path.ends_with(".js")) continue;
    auto asset = findUiAsset(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->contentType, "text/javascript") << path;
    EXPECT_FALSE(asset->bytes.empty()) << path;
    ++scripts;
  }
  EXPECT_GE(scripts, 1);
  // The bundle the index page names is in the table.
  auto index = findUiAsset("/index.html");
  ASSERT_TRUE(index);
  // This takes the first "/assets/" in the page and cuts up to the next double quote, so for
  // src="/assets/index-AbC.js" the lookup is "/assets/index-AbC.js".
  const auto at = index->bytes.find("/assets/");
  ASSERT_NE(at, std::string_view::npos);
  const auto end = index->bytes.find('"', at);
  EXPECT_TRUE(findUiAsset(index->bytes.substr(at, end - at)));
}

TEST(UiAssets, PlaceholderSaysTheUiWasNotBuilt) {
  if (!uiIsPlaceholder()) GTEST_SKIP() << "the real UI is embedded";
  auto index = findUiAsset("/index.html");
  ASSERT_TRUE(index);
  // The placeholder page stands in for the built UI and must say so, since it is served at the
  // same paths.
  EXPECT_NE(index->bytes.find("was not built"), std::string_view::npos);
}

TEST(UiAssets, UnknownPathsAreNotFound) {
  // Lookup is an exact match: a path without its leading slash, a bare directory, dot segments and
  // query strings are not normalised or stripped.
  for (const char* path : {"/missing.js", "index.html", "/assets/", "/../index.html", "/index.html?x=1"}) {
    EXPECT_FALSE(findUiAsset(path)) << path;
  }
}

TEST(UiAssets, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbC.js", "text/javascript"},
      {"/assets/style.CSS", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/a.png", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  // The extension match ignores case, so ".CSS" gives text/css; a dot in a directory name is not
  // an extension, so "/dir.v2/file" falls back to application/octet-stream.
  for (auto [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace velmor::ui
