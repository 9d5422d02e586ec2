#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "common/thread_name.h"

namespace velmor {

void setCurrentThreadName(std::string_view name) {
  // Looked up at run time: older systems lack it, and a missing import would stop the program.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  std::wstring wide(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, name.data(),
                                                              static_cast<int>(name.size()), nullptr, 0)),
                    L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                        static_cast<int>(wide.size()));
  set(::GetCurrentThread(), wide.c_str());
}

}  // namespace velmor
