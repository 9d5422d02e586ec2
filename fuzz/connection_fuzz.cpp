// "connection.json" as the loader reads it from the data directory. A file that loads must survive
// a save and a second load unchanged; one that does not load gives the defaults and an error.
#include "app/internal/config/config.h"
#include "common/files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  static config::Config cfg("https://rv.example.test", fuzz::scratchDir() / "connection");
  static const auto file = fuzz::scratchDir() / "connection" / "connection.json";
  fuzz::check(files::mkdirPrivate(cfg.dataDir()).ok(), "make the data folder");
  fuzz::check(files::writePrivate(file, fuzz::text(data, size)).ok(), "write connection.json");
  const auto [read, err] = cfg.loadConnectionConfig();
  fuzz::check(!read.serverUrls.empty(), "a loaded record always has a server list");
  if (err) return 0;
  fuzz::check(cfg.saveConnectionConfig(read).ok(), "save the record read");
  const auto [again, againErr] = cfg.loadConnectionConfig();
  fuzz::check(!againErr && again == read, "saved record loads back unchanged");
  return 0;
}
