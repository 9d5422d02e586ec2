// The pure rules of the Windows platform layer, compiled and run on every system: argument
// quoting, scan codes of the key table, and the relaunch command line.
#include <gtest/gtest.h>

#include <set>

#include "app/platform/elevation.h"
#include "app/platform/input/key_table.h"
#include "app/platform/windows/command_line.h"
#include "app/platform/windows/key_codes.h"
#include "app/platform/windows/relaunch_arguments.h"

namespace velmor::platform::win {
namespace {

// The expected strings spell out the rule: an argument stays bare unless it is empty or holds a
// space, tab, newline or quote; backslashes stay literal except before a quote or before the added
// closing quote, where they double. E.g. "C:\Program Files\" ends in one backslash, which becomes
// two so the closing quote is not escaped.
TEST(Quoting, ArgumentsAreQuotedByTheRuntimesRules) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", "\"\""},
           {"two words", "\"two words\""},
           {"tab\there", "\"tab\there\""},
           {"a\"b", "\"a\\\"b\""},
           {"\"", "\"\\\"\""},
           {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes alone are literal
           {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
           {"end\\\\ x", "\"end\\\\ x\""},
           {"two\\\\", "two\\\\"},
           {"a\\\"b", "\"a\\\\\\\"b\""},  // a backslash before a quote doubles, then escapes it
           {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
           {"line\nbreak", "\"line\nbreak\""},
           {"%PATH%&|<>", "%PATH%&|<>"},  // no meaning to the runtime (only cmd gives them one)
       }) {
    EXPECT_EQ(quoteArgument(c.arg), c.quoted) << c.arg;
  }
}

// commandLine quotes the program path like any argument and joins everything with single spaces;
// cmdCommandLine instead puts /S /C first and wraps the whole command text in one outer pair of
// quotes, leaving the quotes inside unescaped.
TEST(Quoting, CommandLinesJoinTheProgramAndItsArguments) {
  EXPECT_EQ(commandLine("C:\\Windows\\system32\\ping.exe", {"-n", "1", "127.0.0.1"}),
            "C:\\Windows\\system32\\ping.exe -n 1 127.0.0.1");
  EXPECT_EQ(commandLine("C:\\Program Files\\PowerShell\\7\\pwsh.exe", {"-Command", "Get-Date; 'a b'"}),
            "\"C:\\Program Files\\PowerShell\\7\\pwsh.exe\" -Command \"Get-Date; 'a b'\"");
  // cmd receives the operator's text untouched between the quotes that /S removes.
  EXPECT_EQ(cmdCommandLine("C:\\Windows\\system32\\cmd.exe", "echo \"a b\" & dir \"C:\\x\\\""),
            "C:\\Windows\\system32\\cmd.exe /S /C \"echo \"a b\" & dir \"C:\\x\\\"\"");
}

// Each (scan code, extended) pair goes into a set; insert reports false for a pair already
// present, so two table keys on one physical position fail here.
TEST(ScanCodes, EveryKeyOfTheTableHasItsOwnPosition) {
  std::set<std::pair<uint16_t, bool>> positions;
  for (const auto& k : input::keyTable()) {
    const auto scan = scanCodeForVirtualKey(k.virtualKey);
    ASSERT_TRUE(scan) << k.name;
    EXPECT_TRUE(positions.insert({scan->code, scan->extended}).second) << k.name << " shares a position";
  }
  // Virtual keys outside the key table yield no scan code at all.
  EXPECT_FALSE(scanCodeForVirtualKey(0x2D)) << "Insert is not in the table";
  EXPECT_FALSE(scanCodeForVirtualKey(0x60)) << "nor the number pad";
}

// The right Control and Alt keys share their left-hand codes and differ only in the extended flag,
// so the whole ScanCode is compared.
TEST(ScanCodes, PositionsAndExtendedFlags) {
  struct Case {
    const char* name;
    ScanCode scan;
  };
  for (const Case c : {Case{"KeyA", {0x1E, false}},        Case{"KeyQ", {0x10, false}},
                       Case{"KeyZ", {0x2C, false}},        Case{"Digit1", {0x02, false}},
                       Case{"Digit0", {0x0B, false}},      Case{"F1", {0x3B, false}},
                       Case{"F10", {0x44, false}},         Case{"F11", {0x57, false}},
                       Case{"Escape", {0x01, false}},      Case{"Enter", {0x1C, false}},
                       Case{"Backquote", {0x29, false}},   Case{"ShiftLeft", {0x2A, false}},
                       Case{"ShiftRight", {0x36, false}},  Case{"ControlLeft", {0x1D, false}},
                       Case{"ControlRight", {0x1D, true}}, Case{"AltLeft", {0x38, false}},
                       Case{"AltRight", {0x38, true}},     Case{"MetaLeft", {0x5B, true}},
                       Case{"ArrowUp", {0x48, true}},      Case{"Home", {0x47, true}},
                       Case{"Delete", {0x53, true}},       Case{"PageUp", {0x49, true}}}) {
    // Each name goes through virtualKeyForName first, so every case also checks that the key table
    // knows the name.
    EXPECT_EQ(scanCodeForVirtualKey(input::virtualKeyForName(c.name).value()), c.scan) << c.name;
  }
}

TEST(Relaunch, TheEnvironmentRoundTripsThroughTheCommandLine) {
  EXPECT_TRUE(passedOnRelaunch("DATA_DIR"));
  EXPECT_TRUE(passedOnRelaunch("SERVER_URL"));
  EXPECT_TRUE(passedOnRelaunch("VELMOR_HEADLESS"));
  EXPECT_FALSE(passedOnRelaunch(kTakeoverEnv)) << "set by the relauncher itself";
  EXPECT_FALSE(passedOnRelaunch("PATH"));
  EXPECT_FALSE(passedOnRelaunch("APPDATA"));

  const std::vector<std::pair<std::string, std::string>> env = {
      {"DATA_DIR", "C:\\Users\\Ann Lee\\Velmor data\\"},
      {"SERVER_URL", "https://x.example/a?b=\"c\""},
      {"VELMOR_STUN_URLS", ""},
      {kTakeoverEnv, "4242"}};
  // Only the start of the line is checked here: the marker followed by a space.
  const std::string line = relaunchParameters(env);
  EXPECT_TRUE(line.starts_with(std::string(kRelaunchMarker) + " "));
  // The arguments as the elevated instance splits them again (that split itself is the quoting
  // tested above, and end to end under Wine).
  std::vector<std::string> args = {kRelaunchMarker};
  // Rebuilds the split arguments as NAME=VALUE after the marker; the parse must give env back in
  // order, including the empty VELMOR_STUN_URLS value and kTakeoverEnv, which is read back though
  // passedOnRelaunch reports it false.
  for (const auto& [name, value] : env)
    args.push_back(name + '=' + value);  // NOLINT(performance-inefficient-string-concatenation)
  EXPECT_EQ(relaunchEnvironment(args), env);
}

TEST(Relaunch, OnlyAMarkedCommandLineSetsOnlyTheVariablesThatTravel) {
  EXPECT_TRUE(relaunchEnvironment({}).empty());
  EXPECT_TRUE(relaunchEnvironment({"DATA_DIR=C:\\x"}).empty()) << "no marker: an ordinary start";
  // Without the marker as the first argument nothing is read. With it, PATH and COMSPEC are
  // dropped as variables that do not travel, "=x" (empty name) and "junk" (no '=') are dropped,
  // and the rest keep their order.
  const auto env = relaunchEnvironment({kRelaunchMarker, "PATH=C:\\evil", "DATA_DIR=C:\\d", "=x", "junk",
                                        "VELMOR_TAKEOVER_PID=7", "COMSPEC=x"});
  const std::vector<std::pair<std::string, std::string>> want = {{"DATA_DIR", "C:\\d"}, {kTakeoverEnv, "7"}};
  EXPECT_EQ(env, want);
}

}  // namespace
}  // namespace velmor::platform::win
