/*
 * Creates the Updater from a hexadecimal release key and a cache folder and carries out its check
 * and download steps. check forwards to checkForRelease with the stored server, version, os and
 * arch. download fetches the package into a ".tmp" file beside its final name, compares the digest
 * text and the Ed25519 signature with the release info, and renames the file into place only when
 * both match. Every rejection after the fetch removes the temporary file.
 */
#include "app/internal/updater/updater.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/internal/updater/package_download.h"
#include "common/files.h"

#ifndef VELMOR_UPDATE_PUBLIC_KEY
#define VELMOR_UPDATE_PUBLIC_KEY ""
#endif

namespace velmor::updater {

std::string_view builtInPublicKey() {
  return VELMOR_UPDATE_PUBLIC_KEY;
}

// If uname fails the result is "amd64"; the kernel's names for 64-bit x86 and ARM are mapped to
// Debian's, and any other machine name, such as "riscv64", is returned unchanged.
std::string machineArch() {
  utsname u{};
  if (::uname(&u) != 0) return "amd64";
  const std::string_view m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64" || m == "arm64") return "arm64";
  return std::string(m);
}

std::string packageFileName(std::string_view version, std::string_view arch) {
  return "velmor-desktop_" + std::string(version) + "_" + std::string(arch) + ".deb";
}

Updater::Updater(std::string serverURL, std::string currentVersion, PublicKey key,
                 std::filesystem::path cacheDir, Options options)
    : serverURL_(std::move(serverURL)),
      currentVersion_(std::move(currentVersion)),
      key_(key),
      cacheDir_(std::move(cacheDir)),
      options_(std::move(options)) {}

Result<std::shared_ptr<Updater>> Updater::create(std::string serverURL, std::string currentVersion,
                                                 std::string_view publicKeyHex,
                                                 std::filesystem::path cacheDir, Options options) {
  auto key = parsePublicKey(publicKeyHex);
  if (!key) return key.error();
  // The key is parsed before the folder is made, so a bad key creates nothing on disk.
  if (auto made = files::mkdirPrivate(cacheDir); !made) return wrap("updater: mkdir cache", made.error());
  // Filled in here so check and download always send a non-empty arch.
  if (options.arch.empty()) options.arch = machineArch();
  // The constructor is private, so std::make_shared cannot reach it and the object is built with
  // new.
  return std::shared_ptr<Updater>(new Updater(std::move(serverURL), std::move(currentVersion), *key,
                                              std::move(cacheDir), std::move(options)));
}

Result<std::optional<ReleaseInfo>> Updater::check(std::stop_token st) const {
  return checkForRelease(
      {.serverURL = serverURL_, .currentVersion = currentVersion_, .os = options_.os, .arch = options_.arch},
      st);
}

Result<std::filesystem::path> Updater::download(std::stop_token st, const ReleaseInfo& info) const {
  // Example: version "1.4.0" on arm64 gives <cache>/velmor-desktop_1.4.0_arm64.deb, fetched first
  // as the same name with ".tmp" appended.
  const std::filesystem::path finalPath = cacheDir_ / packageFileName(info.version, options_.arch);
  std::filesystem::path tmpPath = finalPath;
  tmpPath += ".tmp";

  auto digest = fetchInto(info.url, tmpPath,
                          {.timeout = options_.downloadTimeout, .maxBytes = options_.maxPackageBytes}, st);
  // fetchInto removes its own file on failure, so there is nothing to unlink here.
  if (!digest) return digest.error();
  // Unlinks the temporary file and passes the error through, so no unverified package stays in the
  // cache.
  auto refuse = [&](Error e) -> Result<std::filesystem::path> {
    ::unlink(tmpPath.c_str());
    return e;
  };

  // The published text must be the lower-case form exactly: an upper-case or shortened digest is
  // a publishing mistake, and accepting it would make the check depend on how it was spelt.
  const std::string got = digestText(*digest);
  if (got != info.sha256)
    return refuse(Error{"updater: sha256 mismatch: want " + info.sha256 + " got " + got});
  auto signature = decodeSignature(info.signature);
  if (!signature) return refuse(wrap("updater: decode signature", signature.error()));
  // The signature covers the 32 digest bytes, not the file, so it is checked only once the digest
  // itself matched.
  if (!verifyDigestSignature(key_, *digest, *signature)) {
    return refuse(Error{"updater: signature verification failed"});
  }
  // Both paths are in the same folder, so the rename replaces any earlier package of that name in
  // one step.
  if (::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
    return refuse(Error{"updater: rename: " + files::errnoText("rename", tmpPath, errno)});
  }
  return finalPath;
}

}  // namespace velmor::updater
