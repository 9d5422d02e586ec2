// Session soak: N consecutive sessions between two real headless programs through a real server,
// each timed from the operator's request until the agent's control channel reports its monitors,
// then ended by the operator. Prints each failed round with its cause, then the totals.
// The server takes at most six requests a minute from one operator to one agent, so rounds are paced
// to that by default: 30 rounds take about five minutes.
//
// Run inside a loopback-only network namespace (Xvfb must be on PATH):
//   unshare --net bash -c 'ip link set lo up && build/bin/bench_session_soak --rounds 50'
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "bench/session_soak/loopback_only.h"
#include "bench/session_soak/options.h"
#include "bench/session_soak/programs.h"
#include "bench/session_soak/soak_loop.h"
#include "bench/session_soak/soak_round.h"
#include "bench/session_soak/summary.h"

namespace velmor::soak {
namespace {

using namespace std::chrono_literals;

constexpr testing::ScreenRect kMonitor{0, 0, 1280, 720};

void writeLog(const std::filesystem::path& dir, const char* name, test::ChildProcess& process) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name);
  for (const auto& line : process.lines()) out << line << "\n";
}

int run(const Options& o) {
  if (auto problem = loopbackOnlyProblem(); !problem.empty()) {
    std::cerr << "bench_session_soak: " << problem << "\n";
    return 1;
  }
  std::cout << "desktop: " << o.desktop << "\nserver:  " << o.server << "\nrounds:  " << o.rounds
            << " (a round over " << o.roundLimit.count() / 1000 << " s fails), after one uncounted warm-up\n"
            << "pacing: "
            << (o.perMinute > 0 ? "at most " + std::to_string(o.perMinute) + " requests a minute" : "none")
            << std::endl;

  auto xvfb = testing::Xvfb::start({.width = kMonitor.width, .height = kMonitor.height});
  if (!xvfb) {
    std::cerr << "bench_session_soak: " << xvfb.errorText() << "\n";
    return 1;
  }
  if (auto st = (*xvfb)->setMonitors({kMonitor}); !st) {
    std::cerr << "bench_session_soak: " << st.errorText() << "\n";
    return 1;
  }
  ServerRun server(o.server);
  DesktopRun agent(o.desktop, server.url(), (*xvfb)->displayName());
  DesktopRun op(o.desktop, server.url(), "");
  for (auto [name, d] : {std::pair{"agent", &agent}, std::pair{"operator", &op}}) {
    if (!d->waitConnected(30s)) {
      std::cerr << "bench_session_soak: the " << name << " never connected to the server; its output:\n";
      for (const auto& line : d->process().lines()) std::cerr << "  " << line << "\n";
      return 1;
    }
  }
  Peers peers{agent, op, agent.deviceId(), op.deviceId(), (*xvfb)->displayName(), kMonitor};
  std::cout << "agent " << peers.agentId << ", operator " << peers.opId << " on " << server.url()
            << std::endl;

  const Summary s = soak(o, peers);
  if (!o.logDir.empty()) {
    writeLog(o.logDir, "server.log", server.process());
    writeLog(o.logDir, "agent.log", agent.process());
    writeLog(o.logDir, "operator.log", op.process());
  }
  std::cout << formatSummary(s) << std::flush;
  return 0;
}

}  // namespace
}  // namespace velmor::soak

int main(int argc, char** argv) {
  std::string message;
  auto options = velmor::soak::parseOptions(argc, argv, message);
  if (!options) {
    const bool help = message == velmor::soak::usage();
    (help ? std::cout : std::cerr) << message;
    return help ? 0 : 2;
  }
  try {
    return velmor::soak::run(*options);
  } catch (const std::exception& e) {
    std::cerr << "bench_session_soak: " << e.what() << "\n";
    return 1;
  }
}
