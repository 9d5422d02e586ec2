// Start of the program at user sign-in.
#pragma once

#include <memory>

#include "common/result.h"

namespace velmor::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Enabling twice leaves one entry; disabling without an entry succeeds.
  virtual Status set(bool enabled) = 0;
};

std::unique_ptr<Autostart> makeAutostart();

}  // namespace velmor::platform
