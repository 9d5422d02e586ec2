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
  // Returns the protected value as Base64 text. Fails when this user's key cannot be had.
  virtual Result<std::string> protect(std::string_view clear) = 0;
  // True when `stored` has the protected form, whatever key sealed it. Such a value is never clear
  // text: when it does not unprotect, the key is missing or another one, or the value was altered.
  virtual bool isProtected(std::string_view stored) const = 0;
  // The clear value. Fails when `stored` is not protected data, when this user's key cannot be had
  // (the error says why), or when the value was sealed under another key or altered.
  virtual Result<std::string> unprotect(std::string_view stored) = 0;
};

// The platform's protector. On Linux: AES-256-GCM under a per-user master key, found in this order:
// an existing ".protection-key" file in `dataDir`; else the desktop keyring (libsecret) when a session
// bus exists and VELMOR_KEYRING is not "file"; else a new key file. A key is created only where none
// exists: a key file or keyring item that is there but cannot be read is an error and is never
// replaced, and a keyring that fails to answer is an error, not a reason to start a key file. Once
// the keyring held the folder's key, ".protection-keyring" in `dataDir` records it, and a later start
// without the keyring fails instead of sealing new values under a key file.
// On Windows: DPAPI for the current user (CryptProtectData), the key kept by Windows with the
// account; `dataDir` is not used. A value is in the protected form when it is Base64 of a DPAPI
// blob.
std::shared_ptr<DataProtector> makeDataProtector(const std::filesystem::path& dataDir);

// Reads a stored credential. A value not in the protected form is taken as clear text (an older
// version wrote it so; the next save protects it). A protected value that does not unprotect is an
// error with the cause and is never handed on as the credential.
Result<std::string> revealStored(DataProtector& protector, std::string_view stored);

}  // namespace velmor::platform
