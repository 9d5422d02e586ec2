// velmor-server: device registration, signalling relay and the REST endpoints the program uses.
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/log.h"
#include "server/config.h"
#include "server/server_app.h"

namespace {

// Each signalling device holds one socket for as long as it runs; allow as many as the system lets us.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int main() {
  using namespace velmor;
  // The database and everything else the server writes stays private to its user.
  umask(077);
  raiseOpenFileLimit();

  auto cfg = server::loadConfig(server::processEnv());
  if (!cfg) {
    log::error("invalid configuration", {{"err", cfg.errorText()}});
    return 2;
  }
  auto app = server::ServerApp::create(std::move(*cfg));
  if (!app) {
    log::error("server start failed", {{"err", app.errorText()}});
    return 1;
  }
  auto addr = (*app)->listen();
  if (!addr) {
    log::error("server start failed", {{"err", addr.errorText()}});
    return 1;
  }
  log::info("server listening", {{"addr", *addr}});
  (*app)->run();
  log::info("server stopped");
  return 0;
}
