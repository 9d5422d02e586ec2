// What the fuzz targets share: the input as text, a check whose failure libFuzzer keeps as a crash,
// and a private scratch folder for targets that go through real files.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken round trip is as much a finding as a crash: abort so libFuzzer saves the input.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// A fresh folder in memory-backed /dev/shm where there is one (file round trips run thousands of
// times a second), removed when the process exits.
inline const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    std::string templ =
        std::filesystem::exists("/dev/shm") ? "/dev/shm/velmor-fuzz-XXXXXX" : "/tmp/velmor-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    static const std::filesystem::path made = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return dir;
}

}  // namespace velmor::fuzz
