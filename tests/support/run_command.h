// Runs a program of this machine with arguments (quoted for the shell) and collects what it
// printed, for tests that check the project against independent tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmor::test {

struct CommandRun {
  int status = -1;  // exit status; -1 when it could not start or did not exit
  std::string out;
};

inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `withStderr`: the error output goes into `out` too, after or between the standard output.
inline CommandRun runCommand(const std::string& program, const std::vector<std::string>& args,
                             bool withStderr = false) {
  std::string cmd = shellQuoted(program);
  for (const auto& a : args) cmd += " " + shellQuoted(a);
  if (withStderr) cmd += " 2>&1";
  CommandRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace velmor::test
