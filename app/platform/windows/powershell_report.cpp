#include "app/platform/windows/powershell_report.h"

namespace velmor::platform::win {

// Lines joined by line feeds; every step goes on after an error, and a step that throws still
// leaves the lines gathered before it, followed by the error.
const char* powerShellReportScript() {
  return R"ps($ErrorActionPreference = 'SilentlyContinue'
$lines = New-Object System.Collections.Generic.List[string]
function Add-Errors($log) {
  $since = (Get-Date).AddHours(-24)
  $events = Get-WinEvent -FilterHashtable @{LogName = $log; Level = 2; StartTime = $since} -MaxEvents 5
  if (-not $events) { $lines.Add('(none)'); return }
  foreach ($e in $events) {
    $msg = ($e.Message -replace '\s+', ' ').Trim()
    if ($msg.Length -gt 200) { $msg = $msg.Substring(0, 200) + '...' }
    $lines.Add($e.TimeCreated.ToString('HH:mm') + ' [' + $e.ProviderName + '] ' + $msg)
  }
}
try {
  $os = Get-CimInstance Win32_OperatingSystem
  $cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
  $lines.Add('=== SISTEMA ===')
  $lines.Add('OS: ' + $os.Caption + ' (build ' + $os.BuildNumber + ')')
  $lines.Add('CPU: ' + $cpu.Name)
  $total = [math]::Round($os.TotalVisibleMemorySize / 1024)
  $used = [math]::Round(($os.TotalVisibleMemorySize - $os.FreePhysicalMemory) / 1024)
  $lines.Add('RAM: ' + $used + ' MB / ' + $total + ' MB')
  $up = (Get-Date) - $os.LastBootUpTime
  $lines.Add('Uptime: ' + $up.Days + 'd ' + $up.Hours + 'h')
  $lines.Add('')
  $lines.Add('=== GPU ===')
  foreach ($g in Get-CimInstance Win32_VideoController) {
    $line = $g.Caption
    if ($g.AdapterRAM -gt 0) { $line += ' | VRAM: ' + [math]::Round($g.AdapterRAM / 1MB) + ' MB' }
    if ($g.CurrentHorizontalResolution -gt 0) {
      $line += ' | ' + $g.CurrentHorizontalResolution + 'x' + $g.CurrentVerticalResolution
    }
    if ($g.DriverVersion) { $line += ' | drv:' + $g.DriverVersion }
    $lines.Add($line)
  }
  $lines.Add('')
  $lines.Add("=== SET' ===")
  foreach ($n in Get-NetIPConfiguration | Where-Object { $_.IPv4DefaultGateway }) {
    $addr = @($n.IPv4Address)[0].IPAddress
    $gw = @($n.IPv4DefaultGateway)[0].NextHop
    $lines.Add($n.InterfaceAlias + ': ' + $addr + ' gw:' + $gw)
  }
  $lines.Add('')
  $lines.Add('=== DISKI ===')
  foreach ($d in Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3') {
    $lines.Add($d.DeviceID + ' free ' + [math]::Round($d.FreeSpace / 1GB) + ' GB of ' + [math]::Round($d.Size / 1GB) + ' GB')
  }
  $lines.Add('')
  $lines.Add('=== TOP-10 PROCESSES (RAM) ===')
  foreach ($p in Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First 10) {
    $lines.Add($p.ProcessName + ': ' + [math]::Round($p.WorkingSet64 / 1MB) + ' MB')
  }
  $lines.Add('')
  $lines.Add('=== SYSTEM ERRORS (24h) ===')
  Add-Errors 'System'
  $lines.Add('')
  $lines.Add('=== APP ERRORS (24h) ===')
  Add-Errors 'Application'
} catch {
  $lines.Add('Collection error: ' + $_.Exception.Message)
}
foreach ($l in $lines) { Write-Output $l })ps";
}

}  // namespace velmor::platform::win
