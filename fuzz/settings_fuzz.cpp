// "settings.json" as the loader reads it from the data directory (the file may have been edited by
// hand or written by another version). Reading never fails; what was read must survive a save and
// a second read unchanged, TURN password protection included.
#include <stdlib.h>

#include "app/internal/config/config.h"
#include "common/files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The protection key lives in the scratch folder, never in a keyring of the machine.
  ::setenv("VELMOR_KEYRING", "file", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  static config::Config cfg("https://rv.example.test", fuzz::scratchDir() / "settings");
  static const auto file = fuzz::scratchDir() / "settings" / "settings.json";
  fuzz::check(files::mkdirPrivate(cfg.dataDir()).ok(), "make the data folder");
  fuzz::check(files::writePrivate(file, fuzz::text(data, size)).ok(), "write settings.json");
  const config::UserSettings read = cfg.getUserSettings();
  fuzz::check(cfg.updateUserSettings(read).ok(), "save the settings read");
  fuzz::check(cfg.getUserSettings() == read, "saved settings read back unchanged");
  return 0;
}
