// Cryptographically secure random values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmor {

Result<std::vector<uint8_t>> randomBytes(size_t n);
// Version-4 UUID in its 36-character text form.
std::string uuid4();
// Random bearer token: `bytes` random bytes as lowercase hex.
std::string randomToken(size_t bytes = 32);

}  // namespace velmor
