// Administrator rights of the running program.
#pragma once

#include <memory>

#include "common/result.h"

namespace velmor::platform {

class Elevation {
 public:
  virtual ~Elevation() = default;
  virtual bool isRunningElevated() = 0;
  // Starts the program again with administrator rights; on success this process ends at once with code 0.
  virtual Status relaunchElevated() = 0;
};

std::unique_ptr<Elevation> makeElevation();

}  // namespace velmor::platform
