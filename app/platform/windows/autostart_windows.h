// Where Autostart keeps its entry on Windows: a text value in the current user's Run key holding the
// program's full path in double quotes.
#pragma once

namespace velmor::platform::win {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Velmor Remote Desktop";

}  // namespace velmor::platform::win
