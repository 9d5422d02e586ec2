// Per-user protection of credentials kept in files (device token, account token, TURN password).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::platform {

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Returns the protected value as Base64 text.
  virtual Result<std::string> protect(std::string_view clear) = 0;
  // Fails when `stored` is not valid protected data of this user; callers then read it as clear text.
  virtual Result<std::string> unprotect(std::string_view stored) = 0;
};

// The platform's protector. On Linux: AES-256-GCM under a per-user master key held in the desktop
// keyring (libsecret), or in a 0600 key file inside `dataDir` where no keyring answers.
std::shared_ptr<DataProtector> makeDataProtector(const std::filesystem::path& dataDir);

// Reads a stored credential: unprotects it, or takes it as clear text when it does not unprotect.
std::string revealStored(DataProtector& protector, const std::string& stored);

}  // namespace velmor::platform
