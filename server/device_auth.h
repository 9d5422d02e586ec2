// Issues device identities and checks device tokens against the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/device_store.h"

namespace velmor::server {

struct IssuedDevice {
  std::string deviceId;
  std::string deviceToken;  // handed to the device once; only its hash is kept
};

// SHA-256 of the token as lowercase hex.
std::string hashToken(std::string_view token);
// True for nine decimal digits with a non-zero first digit.
bool isDeviceId(std::string_view id);

class DeviceAuth {
 public:
  explicit DeviceAuth(DeviceStore& store) : store_(store) {}

  // Picks a random unused nine-digit ID and a random token, and stores the device.
  Result<IssuedDevice> registerDevice(std::string_view appVersion, std::string_view platform);
  // Whether the token belongs to the device. Unknown devices are simply false.
  Result<bool> verify(std::string_view deviceId, std::string_view token);
  // The device owning a bearer token, or nothing.
  Result<std::optional<std::string>> deviceForToken(std::string_view token);

 private:
  DeviceStore& store_;
};

}  // namespace velmor::server
