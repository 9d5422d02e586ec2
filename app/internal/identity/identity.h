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
  Result<Identity> load(std::stop_token scope, const std::string& serverURL, const std::string& platform,
                        const std::string& version);

 private:
  Result<Identity> registerDevice(std::stop_token scope, const std::string& serverURL,
                                  const std::string& platform, const std::string& version);
  Status save(const Identity& id);

  std::filesystem::path path_;
  platform::DataProtector& protector_;
};

}  // namespace velmor::identity
