#include "app/shell/engine_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace velmor::shell {
namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kHideLocalIps = "WebRtcHideLocalIpsWithMdns";
constexpr std::string_view kAutoplay = "--autoplay-policy=";
constexpr std::string_view kAutoplayNoGesture = "no-user-gesture-required";

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool listHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string chromiumFlags(const std::string& existing) {
  std::vector<std::string> words = splitWords(existing);
  // Chromium keeps only the last --disable-features switch, so ours joins an existing list.
  bool merged = false;
  bool autoplaySet = false;
  for (auto& w : words) {
    if (w.starts_with(kDisableFeatures)) {
      const std::string_view list = std::string_view(w).substr(kDisableFeatures.size());
      if (!listHas(list, kHideLocalIps)) w += (list.empty() ? "" : ",") + std::string(kHideLocalIps);
      merged = true;
    } else if (w.starts_with(kAutoplay)) {
      autoplaySet = true;  // the caller's own policy wins
    }
  }
  if (!merged) words.push_back(std::string(kDisableFeatures) + std::string(kHideLocalIps));
  if (!autoplaySet) words.push_back(std::string(kAutoplay) + std::string(kAutoplayNoGesture));

  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

void prepareWebEngineEnvironment() {
  const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags = chromiumFlags(current ? current : "");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

}  // namespace velmor::shell
