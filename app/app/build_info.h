// Fixed values of the build.
#pragma once

namespace velmor::build {

inline constexpr const char* kVersion = "0.41.2";
// The build target's own platform and architecture names.
inline constexpr const char* kPlatform = "linux";
inline constexpr const char* kArch = "amd64";

}  // namespace velmor::build
