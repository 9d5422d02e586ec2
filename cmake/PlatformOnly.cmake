# The build of common/, the platform layer, its suites and the probe only: what the Windows cross
# build holds until the rest of the program is ported. Configured instead of the whole tree by
# VELMOR_PLATFORM_ONLY (scripts/build-windows), so none of the libraries the rest needs (Boost,
# OpenSSL, GStreamer, Qt) has to exist for the target.

# nlohmann/json is headers only: the host's copy (Debian nlohmann-json3-dev) serves any target. It
# is reached through a folder of its own, never /usr/include itself, whose C library headers must
# not mix with the target's.
set(_velmor_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_velmor_host_headers})
if(NOT EXISTS ${_velmor_host_headers}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_velmor_host_headers}/nlohmann SYMBOLIC)
endif()
add_library(velmor_host_nlohmann_json INTERFACE)
target_include_directories(velmor_host_nlohmann_json SYSTEM INTERFACE ${_velmor_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS velmor_host_nlohmann_json)

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

add_subdirectory(common)
add_subdirectory(app/platform)

if(VELMOR_BUILD_TESTS)
  # GoogleTest from its Debian source package (googletest), compiled for the target; it defines
  # the GTest:: names itself.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  enable_testing()
  add_subdirectory(tests/platform_windows)
endif()
