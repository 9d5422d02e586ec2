// What every Windows file of the platform layer shares: <windows.h> with the macros that clash with
// our names dropped, UTF-8 <-> UTF-16 conversion, system error texts and an owning HANDLE.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmor::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Bytes in code page `codePage` (a console's, the ANSI one) as UTF-8.
std::string toUtf8(std::string_view bytes, unsigned codePage);

// The system's message for a Win32 error code, without the trailing line break; "error N" when
// the system has none.
std::string errorText(DWORD code);
inline std::string lastErrorText() {
  return errorText(::GetLastError());
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The full path of the running program.
std::wstring modulePath();

}  // namespace velmor::platform::win
