/*
 * Parses the soak's command line into Options, filling defaults first and then applying flags in
 * order, so a repeated flag overrides the earlier one. Help and every error stop parsing at once
 * with an empty result and a message. At the end, both program paths are resolved to canonical
 * absolute paths and must be executable.
 */
#include "bench/session_soak/options.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace velmor::soak {
namespace {

constexpr std::string_view kUsage =
    "usage: bench_session_soak [--rounds N] [--desktop PATH] [--server PATH] [--round-limit SECONDS]\n"
    "                          [--per-minute N] [--logs] [--each] [--log-dir DIR]\n"
    "  --rounds N        consecutive sessions (default 50)\n"
    "  --desktop PATH    velmor-desktop to run (default: next to this program)\n"
    "  --server PATH     velmor-server to run (default: next to this program)\n"
    "  --round-limit S   a round taking longer fails (default 20)\n"
    "  --per-minute N    at most N session requests in any minute (default 6, the server's limit for\n"
    "                    one operator and one agent; 0 = no pacing)\n"
    "  --logs            print the programs' warnings and errors of each failed round\n"
    "  --each            print the times of every round\n"
    "  --log-dir DIR     write the server's and both programs' whole output there at the end\n"
    "Run it in a network namespace that has only the loopback interface:\n"
    "  unshare --net bash -c 'ip link set lo up && bench_session_soak'\n";

// Benchmarks live in build/bin beside the programs, so that is the default whatever the working folder.
std::filesystem::path ownFolder() {
  std::error_code ec;
  // When /proc/self/exe cannot be read, the folder falls back to build/bin relative to the working
  // folder.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("build/bin") : self.parent_path();
}

std::optional<int> positive(std::string_view text) {
  int v = 0;
  for (char c : text) {
    // The bound is checked before each multiply, so v stays near ten million at most and cannot
    // overflow int: "1234567" is accepted, but in "12345678" the eighth digit meets v = 1234567 >
    // 1000000 and is refused.
    if (c < '0' || c > '9' || v > 1000000) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // An empty string and "0" or "000" are refused here; --per-minute accepts a lone "0" before
  // calling this.
  if (text.empty() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

std::string_view usage() {
  return kUsage;
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& message) {
  Options o;
  o.desktop = (ownFolder() / "velmor-desktop").string();
  o.server = (ownFolder() / "velmor-server").string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      message = kUsage;
      return std::nullopt;
    }
    // These are the only flags without a value; every other argument takes the next one.
    if (arg == "--logs" || arg == "--each") {
      (arg == "--logs" ? o.showLogs : o.eachRound) = true;
      continue;
    }
    // Any flag in last place reaches this check, so even an unknown flag there is reported as
    // missing its value.
    if (i + 1 >= argc) {
      message = "missing value after " + std::string(arg) + "\n" + std::string(kUsage);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (arg == "--per-minute") {
      auto n = value == "0" ? std::optional<int>(0) : positive(value);
      if (!n) {
        message = "--per-minute needs a whole number, got \"" + std::string(value) + "\"\n";
        return std::nullopt;
      }
      o.perMinute = *n;
    } else if (arg == "--rounds" || arg == "--round-limit") {
      auto n = positive(value);
      if (!n) {
        message = std::string(arg) + " needs a positive whole number, got \"" + std::string(value) + "\"\n";
        return std::nullopt;
      }
      if (arg == "--rounds") {
        o.rounds = *n;
      } else {
        o.roundLimit = std::chrono::seconds(*n);
      }
    } else if (arg == "--desktop") {
      o.desktop = value;
    } else if (arg == "--server") {
      o.server = value;
    } else if (arg == "--log-dir") {
      o.logDir = value;
    } else {
      message = "unknown option " + std::string(arg) + "\n" + std::string(kUsage);
      return std::nullopt;
    }
  }
  // canonical fails for a path that does not exist and resolves symlinks and relative parts; that
  // absolute form replaces the stored path.
  for (auto* path : {&o.desktop, &o.server}) {
    std::error_code ec;
    auto absolute = std::filesystem::canonical(*path, ec);
    if (ec || ::access(absolute.c_str(), X_OK) != 0) {
      message = "not an executable program: " + *path + "\n";
      return std::nullopt;
    }
    *path = absolute.string();
  }
  return o;
}

}  // namespace velmor::soak
