/*
 * Runs one uncounted warm-up round and then up to o.rounds counted rounds, each paced by a
 * one-minute Pacer before its request. Each failure is printed with the programs' warnings from
 * that round, found from the output line counts taken before it started. After a failure, recover
 * runs unless a program exited; an exit ends the run early with the totals so far.
 */
#include "bench/session_soak/soak_loop.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "bench/session_soak/log_notes.h"
#include "bench/session_soak/pacer.h"

namespace velmor::soak {
namespace {

constexpr size_t kNoteLength = 200;

std::string firstNote(const char* side, DesktopRun& d, size_t from) {
  auto notes = warningsIn(linesSince(d.process(), from));
  if (notes.empty()) return {};
  std::string note = notes.front();
  // Notes over 200 characters are cut to 200 and marked with "...", so each failure stays on one
  // line.
  if (note.size() > kNoteLength) note = note.substr(0, kNoteLength) + "...";
  return std::string("; first ") + side + " warning: " + note;
}

void printNotes(const char* side, DesktopRun& d, size_t from) {
  for (const auto& note : warningsIn(linesSince(d.process(), from))) {
    std::cout << "    " << side << ": " << note << "\n";
  }
}

std::string label(int round) {
  return round == 0 ? std::string("warm-up") : "round " + std::to_string(round);
}

// Runs and prints one round; false when a program exited and no further round can run.
bool playRound(const Options& o, Peers& peers, Pacer& pacer, int round, RoundResult& r) {
  pacer.nextRequest();
  // Counted before the round so that only output written during it is searched for warnings.
  const size_t agentFrom = peers.agent.process().lines().size();
  const size_t opFrom = peers.op.process().lines().size();
  const auto start = std::chrono::steady_clock::now();
  r = runRound(peers, round, o.roundLimit);
  if (o.eachRound || round == 0) {
    std::printf("%s: open %.1f ms, end %.1f ms (EndSession call %.1f ms)%s\n", label(round).c_str(),
                r.openMs.value_or(-1), r.endMs.value_or(-1), r.endCallMs.value_or(-1),
                round == 0 ? " (not counted)" : "");
    std::fflush(stdout);
  }
  if (r.failure.empty()) return true;

  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // With --logs every warning is printed below, so the inline first warnings are left out.
  std::cout << label(round) << ": FAILED after " << took.count() << " ms: " << r.failure
            << (o.showLogs
                    ? ""
                    : firstNote("agent", peers.agent, agentFrom) + firstNote("operator", peers.op, opFrom))
            << std::endl;
  if (o.showLogs) {
    printNotes("agent", peers.agent, agentFrom);
    printNotes("operator", peers.op, opFrom);
  }
  if (!peers.agent.process().running() || !peers.op.process().running()) {
    std::cout << "a program exited; stopping after " << label(round) << std::endl;
    return false;
  }
  recover(peers);
  return true;
}

}  // namespace

Summary soak(const Options& o, Peers& peers) {
  Summary s;
  Pacer pacer(o.perMinute, std::chrono::minutes(1));
  RoundResult r;
  // A warm-up that ends the run returns an empty Summary; warm-up times never enter the totals.
  if (!playRound(o, peers, pacer, 0, r)) return s;
  for (int round = 1; round <= o.rounds; ++round) {
    const bool goOn = playRound(o, peers, pacer, round, r);
    // A round that stopped the run still counts, so a fatal round shows up in both rounds and
    // failures.
    ++s.rounds;
    if (r.openMs) s.openMs.push_back(*r.openMs);
    if (r.endMs) s.endMs.push_back(*r.endMs);
    if (r.endCallMs) s.endCallMs.push_back(*r.endCallMs);
    if (!r.failure.empty()) ++s.failures;
    if (!goOn) break;
  }
  return s;
}

}  // namespace velmor::soak
