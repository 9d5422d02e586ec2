#include "app/platform/windows/native_report.h"

// winsock2 before windows.h, as iphlpapi needs.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include "app/platform/windows/win32.h"
// clang-format on
#include <iphlpapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmor::platform::win {
namespace {

std::string registryText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buf[512];
  DWORD size = sizeof buf;
  if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return narrow(buf);
}

long long rounded(double v) {
  return std::llround(v);
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

void systemSection(std::vector<std::string>& out) {
  out.push_back("=== SISTEMA ===");
  constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // RtlGetVersion tells the truth where GetVersionEx is shimmed to the manifest's version.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (auto fn = reinterpret_cast<RtlGetVersionFn>(
          reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"))))
    fn(&v);
  std::string caption = registryText(HKEY_LOCAL_MACHINE, kVersionKey, L"ProductName");
  if (caption.empty())
    caption = "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
  out.push_back("OS: " + caption + " (build " + std::to_string(v.dwBuildNumber) + ")");
  out.push_back("CPU: " + trimmed(registryText(HKEY_LOCAL_MACHINE,
                                               L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                               L"ProcessorNameString")));
  MEMORYSTATUSEX mem{};
  mem.dwLength = sizeof mem;
  if (::GlobalMemoryStatusEx(&mem)) {
    const double totalMb = static_cast<double>(mem.ullTotalPhys) / (1024.0 * 1024.0);
    const double usedMb = static_cast<double>(mem.ullTotalPhys - mem.ullAvailPhys) / (1024.0 * 1024.0);
    out.push_back("RAM: " + std::to_string(rounded(usedMb)) + " MB / " + std::to_string(rounded(totalMb)) +
                  " MB");
  }
  const ULONGLONG hours = ::GetTickCount64() / 3'600'000;
  out.push_back("Uptime: " + std::to_string(hours / 24) + "d " + std::to_string(hours % 24) + "h");
}

void gpuSection(std::vector<std::string>& out) {
  out.push_back("=== GPU ===");
  std::vector<std::string> seen;
  DISPLAY_DEVICEW dev{};
  dev.cb = sizeof dev;
  for (DWORD i = 0; ::EnumDisplayDevicesW(nullptr, i, &dev, 0); ++i, dev.cb = sizeof dev) {
    std::string name = narrow(dev.DeviceString);
    if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    std::string line = name;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if ((dev.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) &&
        ::EnumDisplaySettingsW(dev.DeviceName, ENUM_CURRENT_SETTINGS, &mode) && mode.dmPelsWidth > 0)
      line += " | " + std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight);
    out.push_back(line);
  }
}

std::string ipv4Text(const SOCKADDR* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  const auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

void networkSection(std::vector<std::string>& out) {
  out.push_back("=== SET' ===");
  ULONG size = 16 * 1024;
  std::vector<uint8_t> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    std::string gateway;
    for (auto* g = a->FirstGatewayAddress; g && gateway.empty(); g = g->Next)
      gateway = ipv4Text(g->Address.lpSockaddr);
    if (gateway.empty()) continue;
    std::string addr;
    for (auto* u = a->FirstUnicastAddress; u && addr.empty(); u = u->Next)
      addr = ipv4Text(u->Address.lpSockaddr);
    std::string line = narrow(a->FriendlyName);
    line += ": ";
    line += addr;
    line += " gw:";
    line += gateway;
    out.push_back(std::move(line));
  }
}

void diskSection(std::vector<std::string>& out) {
  out.push_back("=== DISKI ===");
  wchar_t drives[256];
  const DWORD n = ::GetLogicalDriveStringsW(255, drives);
  constexpr double kGb = 1024.0 * 1024.0 * 1024.0;
  for (const wchar_t* d = drives; n > 0 && *d; d += wcslen(d) + 1) {
    if (::GetDriveTypeW(d) != DRIVE_FIXED) continue;
    ULARGE_INTEGER freeBytes{}, total{};
    if (!::GetDiskFreeSpaceExW(d, nullptr, &total, &freeBytes)) continue;
    std::string id = narrow(d);
    if (id.ends_with('\\')) id.pop_back();
    out.push_back(id + " free " + std::to_string(rounded(static_cast<double>(freeBytes.QuadPart) / kGb)) +
                  " GB of " + std::to_string(rounded(static_cast<double>(total.QuadPart) / kGb)) + " GB");
  }
}

void processSection(std::vector<std::string>& out) {
  out.push_back("=== TOP-10 PROCESSES (RAM) ===");
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<SIZE_T, std::string>> procs;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &e); more; more = ::Process32NextW(snapshot.get(), &e)) {
    UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    PROCESS_MEMORY_COUNTERS mem{};
    if (!p || !::GetProcessMemoryInfo(p.get(), &mem, sizeof mem)) continue;
    std::string name = narrow(e.szExeFile);
    if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.resize(name.size() - 4);
    procs.emplace_back(mem.WorkingSetSize, std::move(name));
  }
  std::sort(procs.begin(), procs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (procs.size() > 10) procs.resize(10);
  for (const auto& [ws, name] : procs)
    out.push_back(name + ": " + std::to_string(rounded(static_cast<double>(ws) / (1024.0 * 1024.0))) + " MB");
}

}  // namespace

std::string nativeReport() {
  std::vector<std::string> lines;
  systemSection(lines);
  lines.emplace_back();
  gpuSection(lines);
  lines.emplace_back();
  networkSection(lines);
  lines.emplace_back();
  diskSection(lines);
  lines.emplace_back();
  processSection(lines);
  lines.emplace_back();
  lines.push_back("=== SYSTEM ERRORS (24h) ===");
  lines.push_back("(not read: needs Windows PowerShell)");
  lines.emplace_back();
  lines.push_back("=== APP ERRORS (24h) ===");
  lines.push_back("(not read: needs Windows PowerShell)");
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

}  // namespace velmor::platform::win
