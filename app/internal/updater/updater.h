// The updater: asks the server for a newer release of this program, and fetches a release package
// into the cache folder, keeping it only when its SHA-256 digest is the published one and the
// release key signed that digest. Installing it is the installer's job (installer.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/internal/updater/release_check.h"
#include "app/internal/updater/release_signature.h"
#include "common/result.h"

namespace velmor::updater {

inline constexpr std::chrono::hours kCheckPeriod{12};
inline constexpr std::chrono::seconds kDownloadTimeout{600};
// Far above any package of ours; a release URL that streams without end is cut off here.
inline constexpr uint64_t kMaxPackageBytes = 1ull << 30;

// The release key this build trusts (64 hexadecimal characters, set with the CMake cache variable
// VELMOR_UPDATE_PUBLIC_KEY); empty in builds made without one, which then have no updater.
std::string_view builtInPublicKey();

// This machine's architecture as Debian names it ("amd64", "arm64"; others as the kernel says).
std::string machineArch();

// "velmor-desktop_<version>_<arch>.deb": the name the package manager expects for our package.
std::string packageFileName(std::string_view version, std::string_view arch);

class Updater {
 public:
  struct Options {
    std::string os = "linux";
    std::string arch;  // empty: machineArch()
    uint64_t maxPackageBytes = kMaxPackageBytes;
    std::chrono::milliseconds downloadTimeout = kDownloadTimeout;
  };

  // Fails with "updater: invalid public key" unless `publicKeyHex` is 64 hexadecimal characters,
  // and with "updater: mkdir cache: <cause>" when the cache folder (mode 0700) cannot be made.
  static Result<std::shared_ptr<Updater>> create(std::string serverURL, std::string currentVersion,
                                                 std::string_view publicKeyHex,
                                                 std::filesystem::path cacheDir, Options options);
  static Result<std::shared_ptr<Updater>> create(std::string serverURL, std::string currentVersion,
                                                 std::string_view publicKeyHex,
                                                 std::filesystem::path cacheDir) {
    return create(std::move(serverURL), std::move(currentVersion), publicKeyHex, std::move(cacheDir),
                  Options{});
  }

  // A release newer than the running version, or nothing (see checkForRelease for the errors).
  Result<std::optional<ReleaseInfo>> check(std::stop_token st) const;

  // Fetches `info`'s package into <cache>/<packageFileName>.tmp and renames it onto the final name
  // once both checks pass; returns that path. Besides fetchInto's errors:
  //   "updater: sha256 mismatch: want <published> got <computed>"  (the comparison is exact: letter case
  //   counts) "updater: decode signature: <cause>" "updater: signature verification failed" "updater: rename:
  //   <cause>"
  // Every failure after the temporary file exists removes it.
  Result<std::filesystem::path> download(std::stop_token st, const ReleaseInfo& info) const;

  const std::string& currentVersion() const { return currentVersion_; }
  const std::filesystem::path& cacheDir() const { return cacheDir_; }

 private:
  Updater(std::string serverURL, std::string currentVersion, PublicKey key, std::filesystem::path cacheDir,
          Options options);

  const std::string serverURL_;
  const std::string currentVersion_;
  const PublicKey key_;
  const std::filesystem::path cacheDir_;
  const Options options_;
};

}  // namespace velmor::updater
