# Sanitizer and fuzzing builds (scripts/sanitize, and a one-off ThreadSanitizer build).
#   VELMOR_SANITIZE  sanitizers every target of this build is compiled and linked with, e.g.
#                    "address;undefined" or "thread"; empty for a plain build.
#   VELMOR_FUZZ      also builds the libFuzzer targets of fuzz/ (clang only); every library is then
#                    compiled with coverage for libFuzzer, so one build serves the tests and the fuzzers.
set(VELMOR_SANITIZE "" CACHE STRING "Sanitizers to build everything with (address;undefined, thread, ...)")
option(VELMOR_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(VELMOR_SANITIZE)
  list(JOIN VELMOR_SANITIZE "," _velmor_sanitizers)
  add_compile_options(-fsanitize=${_velmor_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_velmor_sanitizers})
  if("undefined" IN_LIST VELMOR_SANITIZE)
    # A report is a failure, in the tests as in the fuzzers, not a line in a log nobody reads.
    # clang 14 cannot compile coroutines (Asio's co_await) with the function-type check ("Cannot
    # represent a difference across sections"); calls through mistyped function pointers are
    # GLib's business here anyway, and GLib is not instrumented.
    add_compile_options(-fno-sanitize-recover=undefined -fno-sanitize=function)
  endif()
endif()

if(VELMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMOR_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
