#include "app/resources/ui_assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "app/resources/ui_asset_table.h"

namespace velmor::ui {
namespace {

// Only what a Vite build emits and the page loads; anything else is served as opaque bytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".mp4", "video/mp4"},
    {".txt", "text/plain"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = lower(path.substr(dot));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<bridge::Asset> findUiAsset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
    const auto& file = detail::kEmbeddedFiles[i];
    if (path != file.path) continue;
    return bridge::Asset{contentTypeFor(path),
                         std::string_view(reinterpret_cast<const char*>(file.data), file.size)};
  }
  return std::nullopt;
}

std::vector<std::string_view> uiAssetPaths() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i)
    out.emplace_back(detail::kEmbeddedFiles[i].path);
  return out;
}

bool uiIsPlaceholder() {
  return detail::kEmbeddedIsPlaceholder;
}

}  // namespace velmor::ui
