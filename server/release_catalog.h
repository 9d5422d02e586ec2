// The releases an operator publishes, read from the JSON file named by VELMOR_RELEASE_FILE:
//
//   [ {"os": "linux", "arch": "amd64", "version": "0.42.0", "url": "https://...",
//      "sha256": "<64 lowercase hex>", "signature": "<Base64 Ed25519 signature of the digest>"}, ... ]
//
// The newest version for the asked os/arch is offered. The file is read again when it changes, so
// publishing a release needs no restart; a changed file that does not load keeps the last good list.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor::server {

struct ReleaseInfo {
  std::string os;
  std::string arch;
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
};

// Order value of "major.minor.patch": reading stops at the first part that does not parse.
long long versionOrder(std::string_view version);

Result<std::vector<ReleaseInfo>> parseReleases(std::string_view json);

class ReleaseCatalog {
 public:
  // An empty path means no release is published.
  explicit ReleaseCatalog(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; at start a broken file is an error, so the operator sees it at once.
  Status load();
  std::optional<ReleaseInfo> latest(std::string_view os, std::string_view arch);

 private:
  void reloadIfChangedLocked();

  const std::filesystem::path file_;
  std::mutex mu_;
  std::vector<ReleaseInfo> releases_;
  std::filesystem::file_time_type loadedMtime_{};
  uintmax_t loadedSize_ = 0;
};

}  // namespace velmor::server
