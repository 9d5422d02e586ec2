// Fetching a release package into a temporary file while hashing it, so the bytes that are checked
// are exactly the bytes that were written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "app/internal/updater/release_signature.h"
#include "common/result.h"

namespace velmor::updater {

struct FetchLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};  // the whole download
  uint64_t maxBytes = 0;                                         // 0: no limit
};

// GETs `url` (redirects followed, no authorization) into `file`, created or truncated with mode
// 0666 before the umask once the server answers, whatever its status. Returns the SHA-256 of the
// bytes written. Errors, each leaving no file behind except where the file could not be created:
//   "updater: build download request: <cause>"  the URL cannot be used
//   "updater: download: <cause>"                no answer (connection, time-out, cancelled scope)
//   "updater: create tmp: <cause>"              the file cannot be created
//   "updater: write: <cause>"                   the body broke off, could not be written, or passed maxBytes
Result<Digest> fetchInto(const std::string& url, const std::filesystem::path& file, const FetchLimits& limits,
                         std::stop_token st);

}  // namespace velmor::updater
