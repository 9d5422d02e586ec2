// Test helper: prints each argument it was given, as CommandLineToArgvW splits its command line
// (the C runtime's rules), hex-encoded UTF-8 on a line of its own, so any character survives the
// trip back.
#include "app/platform/windows/win32.h"

#include <shellapi.h>

#include <cstdio>

#include "common/encoding.h"

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::string utf8 = velmor::platform::win::narrow(argv[i]);
    std::printf(
        "%s\n",
        velmor::hexEncode(std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size())).c_str());
  }
  return 0;
}
