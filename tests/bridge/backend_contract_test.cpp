// The program's real catalogue and event names against the built-in contract, so a new, renamed or
// dropped operation or event fails here rather than in a UI that calls into nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/app/app.h"
#include "app/bridge/contract.h"
#ifdef VELMOR_HAVE_SHELL
#include "app/shell/window_operations.h"
#endif

namespace velmor {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;

TEST(BackendContract, RegisteredOperationsAreExactlyTheListedOnes) {
  bridge::EventBus events;
  // Never started: registering reads nothing of the configuration, the platform or the window.
  App app(LaunchConfig{}, nullptr, "", events, platform::PlatformServices{}, nullptr);
  bridge::Catalogue catalogue;
  app.registerOperations(catalogue);
  EXPECT_THAT(bridge::contractMismatches(catalogue, {bridge::Provider::kApp}), IsEmpty());
#ifdef VELMOR_HAVE_SHELL
  // Registration only stores the handlers; none runs, so no window is needed.
  shell::registerWindowOperations(catalogue, nullptr);
  EXPECT_THAT(bridge::contractMismatches(catalogue), IsEmpty());
#endif
}

// Event names are string literals of the form "word:word[:word]", whether handed to emit at once or
// chosen first ("webrtc:video:offer"); comments are skipped. ICE addresses ("stun:host") share the
// form; other addresses ("ws://...") do not.
std::set<std::string> eventLiteralsUnder(const fs::path& root) {
  static const std::set<std::string> kIceSchemes = {"stun", "turn", "turns"};
  const std::regex comment(R"((^|[^:])//[^\n]*)");
  const std::regex literal(R"re("([a-z]+)((?::[a-z][a-z_-]*)+)")re");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string code = std::regex_replace(text.str(), comment, "$1");
    for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
      if (!kIceSchemes.contains((*it)[1].str())) names.insert((*it)[1].str() + (*it)[2].str());
    }
  }
  return names;
}

TEST(BackendContract, EveryEventTheBackendNamesIsListedAndEveryListedEventIsNamed) {
  const auto named = eventLiteralsUnder(fs::path(VELMOR_SOURCE_DIR) / "app");
  ASSERT_TRUE(named.contains("ws:status")) << "the scan found nothing; has the layout changed?";
  std::vector<std::string> unlisted;
  for (const auto& n : named) {
    if (!bridge::isContractEvent(n)) unlisted.push_back(n);
  }
  EXPECT_THAT(unlisted, IsEmpty()) << "emitted by the backend but missing from app/bridge/contract.json";
  std::vector<std::string> neverSent;
  for (const auto& e : bridge::builtInContract().events) {
    if (!named.contains(e)) neverSent.push_back(e);
  }
  EXPECT_THAT(neverSent, IsEmpty()) << "in app/bridge/contract.json but no backend source sends it";
}

}  // namespace
}  // namespace velmor
