// The device's identity: the nine-digit ID the server issued and the device's bearer token,
// obtained once by registering and kept in "identity.json" with the token protected.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/platform/data_protector.h"
#include "common/result.h"

namespace velmor::identity {

struct Identity {
  std::string deviceId;
  std::string deviceToken;

  bool complete() const { return !deviceId.empty() && !deviceToken.empty(); }
};

// Decodes {"device_id", "device_token"} as stored in "identity.json" or answered by registration;
// values of another type are a decode error.
Result<Identity> decodeIdentity(std::string_view text);

class Manager {
 public:
  Manager(std::filesystem::path path, platform::DataProtector& protector)
      : path_(std::move(path)), protector_(protector) {}

  // Reads the file, or registers with the server when there is none (or it is incomplete). The
  // registration has no time limit of its own: it ends with an answer, a network error or `scope`.
  // A saved token that is protected data but does not unprotect (another key, no key, altered)
  // fails with "read identity: device token: <cause>" and sets `*tokenUnreadable`: the file stays
  // as it is and nothing is registered, since that would give the device another ID.
  Result<Identity> load(std::stop_token scope, const std::string& serverURL, const std::string& platform,
                        const std::string& version, bool* tokenUnreadable = nullptr);

  // The way out of an unreadable token: registers this device afresh (a new ID and token), then
  // moves the old file aside to "identity.json.unreadable" (".2", ".3", ... when taken; nothing is
  // replaced or deleted) and saves the new identity. The new token is sealed before anything moves,
  // so a failed registration or a key that cannot be had changes no file. `keptAside` is set to
  // where the old file went (empty when there was none).
  Result<Identity> registerAsNew(std::stop_token scope, const std::string& serverURL,
                                 const std::string& platform, const std::string& version,
                                 std::filesystem::path* keptAside = nullptr);

 private:
  Result<Identity> registerDevice(std::stop_token scope, const std::string& serverURL,
                                  const std::string& platform, const std::string& version);
  // The file's bytes for `id`, with the token sealed.
  Result<std::string> encode(const Identity& id);
  Status save(const Identity& id);
  Result<std::filesystem::path> moveAside();

  std::filesystem::path path_;
  platform::DataProtector& protector_;
};

}  // namespace velmor::identity
