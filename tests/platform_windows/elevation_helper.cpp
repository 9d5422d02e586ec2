// Test helper for the elevated relaunch. Started plainly, it asks for the relaunch and, if that
// returns, prints the error and exits with 1 (taken over, it is ended with exit code 0 instead).
// Started by the relaunch, it finds the environment it was handed, writes it to the file
// VELMOR_TEST_RELAUNCH_REPORT names, and takes over from its starter.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/platform/elevation.h"

int main() {
  using namespace velmor::platform;
  adoptRelaunchEnvironment();
  const char* takeover = std::getenv(kTakeoverEnv);
  if (takeover && *takeover) {
    const char* report = std::getenv("VELMOR_TEST_RELAUNCH_REPORT");
    const char* dataDir = std::getenv("DATA_DIR");
    if (report) {
      std::ofstream(report) << "data_dir=" << (dataDir ? dataDir : "") << "\nstarter=" << takeover << "\n";
    }
    takeOverFrom(takeover);
    return 0;
  }
  auto st = makeElevation()->relaunchElevated({});
  std::printf("relaunch returned: %s\n", st.ok() ? "success" : st.errorText().c_str());
  return 1;
}
