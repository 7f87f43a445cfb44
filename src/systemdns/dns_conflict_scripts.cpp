// The two PowerShell scripts of the port-53 conflict report. The preamble of the runner makes
// the first failing command end a script; every step after the process record is wrapped so
// that its failure only leaves its field empty.
#include "systemdns/dns_conflict_report.h"

namespace vk {

// Inspects one process and prints a single JSON object about it. The placeholder __PID__ occurs
// twice, in a comment line and inside the [int] cast, so a replacement has to cover both. A
// process that has already ended makes the script throw, and the report then counts the inspection
// as failed. A service is added even when Get-Service fails for it; it then has can_stop false and
// no dependencies. Dependencies take their status from Get-Service objects, but description and
// start mode from a second Win32_Service query, where a quote in the name is escaped for WQL.
std::string dnsConflictProcessScriptTemplate() {
  // Start-up entries come from three searches. Start-up commands are compared by wildcard, with
  // path and name escaped so that brackets in them stay literal, and can be disabled only at
  // registry locations. Tasks and start-up folder files go through Test-VkTarget, which expands
  // variables, strips quotes and accepts the full path or just the file name: "C:\Tools\dnsd.exe"
  // in quotes matches dnsd.exe. PowerShell unrolls arrays returned from a function, hence the @()
  // around lists in the records. Depth 8 is needed because the default of 2 would turn the nested
  // dependency records into plain strings.
  return R"PS(# vardelkin:dns-conflict-process
# pid: __PID__
$procId = [int]'__PID__'
$p = Get-CimInstance -ClassName Win32_Process -Filter "ProcessId = $procId"
if ($null -eq $p) { throw "process $procId not found" }
$path = [string]$p.ExecutablePath
$owner = ''
try {
  $o = Invoke-CimMethod -InputObject $p -MethodName GetOwner
  if ($o.ReturnValue -eq 0) { $owner = ([string]$o.Domain + '\\' + [string]$o.User).Trim('\') }
} catch {}
$startedAt = ''
try { $startedAt = $p.CreationDate.ToUniversalTime().ToString('o') } catch {}
$company = ''; $description = ''; $signer = ''; $signatureStatus = 'Unknown'
if ($path -and (Test-Path -LiteralPath $path)) {
  try { $vi = (Get-Item -LiteralPath $path).VersionInfo; $company = [string]$vi.CompanyName; $description = [string]$vi.FileDescription } catch {}
  try {
    $sig = Get-AuthenticodeSignature -LiteralPath $path
    $signatureStatus = [string]$sig.Status
    if ($sig.SignerCertificate) { $signer = [string]$sig.SignerCertificate.Subject }
  } catch {}
}
$microsoft = ($company -match 'Microsoft') -or ($signer -match 'Microsoft')
function Get-VkDependencies($list) {
  @(foreach ($d in @($list)) {
    $w = $null
    try { $w = Get-CimInstance -ClassName Win32_Service -Filter ("Name = '" + ([string]$d.Name).Replace("'", "\'") + "'") } catch {}
    [pscustomobject]@{ name = [string]$d.Name; display_name = [string]$d.DisplayName; description = [string]$w.Description
      status = [string]$d.Status; start_mode = [string]$w.StartMode }
  })
}
function Get-VkScOutput($verb, $name) {
  try { ((& sc.exe $verb $name 2>&1 | ForEach-Object { [string]$_ }) -join "`n").Trim() } catch { $_.Exception.Message }
}
$services = @()
try {
  foreach ($s in @(Get-CimInstance -ClassName Win32_Service -Filter "ProcessId = $procId")) {
    $canStop = $false; $required = @(); $dependent = @()
    try {
      $ctl = Get-Service -Name $s.Name
      $canStop = [bool]$ctl.CanStop
      $required = Get-VkDependencies $ctl.ServicesDependedOn
      $dependent = Get-VkDependencies $ctl.DependentServices
    } catch {}
    $services += [pscustomobject]@{ name = [string]$s.Name; display_name = [string]$s.DisplayName
      description = [string]$s.Description; state = [string]$s.State; start_mode = [string]$s.StartMode
      required_services = @($required); dependent_services = @($dependent); can_stop = $canStop
      start_name = [string]$s.StartName; path_name = [string]$s.PathName; process_id = [int]$s.ProcessId
      trigger_info = (Get-VkScOutput 'qtriggerinfo' $s.Name); failure_info = (Get-VkScOutput 'qfailure' $s.Name) }
  }
} catch {}
$fileName = if ($path) { [IO.Path]::GetFileName($path) } else { [string]$p.Name }
function Test-VkTarget($target) {
  $t = ([Environment]::ExpandEnvironmentVariables([string]$target)).Trim().Trim('"')
  if (-not $t) { return $false }
  return (($path -and $t -eq $path) -or ([IO.Path]::GetFileName($t) -eq $fileName))
}
$entries = @()
try {
  $pattern = '*' + [Management.Automation.WildcardPattern]::Escape($fileName) + '*'
  $fullPattern = if ($path) { '*' + [Management.Automation.WildcardPattern]::Escape($path) + '*' } else { $pattern }
  foreach ($c in @(Get-CimInstance -ClassName Win32_StartupCommand)) {
    $cmd = [string]$c.Command
    if ($cmd -like $fullPattern -or $cmd -like $pattern) {
      $loc = [string]$c.Location
      $entries += [pscustomobject]@{ kind = 'startup_command'; name = [string]$c.Name; location = $loc; command = $cmd
        user = [string]$c.User; task_path = ''; disable_supported = ($loc -match '^(HKLM|HKCU|HKU|HKEY_)') }
    }
  }
} catch {}
try {
  foreach ($t in @(Get-ScheduledTask)) {
    foreach ($a in @($t.Actions)) {
      if ($a.Execute -and (Test-VkTarget $a.Execute)) {
        $entries += [pscustomobject]@{ kind = 'scheduled_task'; name = [string]$t.TaskName; location = [string]$t.TaskPath
          command = ([string]$a.Execute + ' ' + [string]$a.Arguments).Trim(); user = ''; task_path = [string]$t.TaskPath
          disable_supported = $true }
      }
    }
  }
} catch {}
try {
  $shell = New-Object -ComObject WScript.Shell
  $folders = @([Environment]::GetFolderPath('Startup'), [Environment]::GetFolderPath('CommonStartup')) |
    Where-Object { $_ -and (Test-Path -LiteralPath $_) } | Select-Object -Unique
  foreach ($folder in @($folders)) {
    foreach ($f in @(Get-ChildItem -LiteralPath $folder -File)) {
      $target = $f.FullName; $arguments = ''
      if ($f.Extension -eq '.lnk') { $lnk = $shell.CreateShortcut($f.FullName); $target = [string]$lnk.TargetPath; $arguments = [string]$lnk.Arguments }
      if (Test-VkTarget $target) {
        $entries += [pscustomobject]@{ kind = 'startup_folder'; name = $f.Name; location = $f.FullName
          command = ($target + ' ' + $arguments).Trim(); user = ''; task_path = ''; disable_supported = $true }
      }
    }
  }
} catch {}
[pscustomobject]@{ pid = [int]$p.ProcessId; parent_pid = [int]$p.ParentProcessId; session_id = [int]$p.SessionId
  name = [string]$p.Name; path = $path; command_line = [string]$p.CommandLine; owner = $owner; started_at = $startedAt
  company = $company; description = $description; signer = $signer; signature_status = $signatureStatus
  microsoft = [bool]$microsoft; services = @($services); startup_entries = @($entries) } | ConvertTo-Json -Compress -Depth 8
)PS";
}

// Collects what on this machine may depend on the network services: shared connections, NAT, HNS
// networks, virtual adapters and hotspots. The sections are independent: a failure adds a prefixed
// text to query_errors and the script goes on, so it still exits normally and the report stays OK.
// Get-HnsNetwork is looked up first because not every Windows installation has it, and its absence
// is recorded as a query error too. The marker in the first line is also what a test's fault rule
// matches to make this script alone fail.
std::string dnsConflictUsageScript() {
  // A sharing type of 0 gives the public role, any other value the private one. Adapters are
  // chosen by description or by name, hidden ones included; the escaped asterisk in the pattern is
  // a literal one, so "Local Area Connection* 2" matches and "Local Area Connection 2" does not,
  // unless its description does. Disabled adapters are printed as well, with their state, and the
  // report decides which to count as active. Lists start as empty arrays, so a section without
  // results prints [] and not null. The output of netsh is kept as text with its line breaks.
  return R"PS(# vardelkin:dns-conflict-usage
$u = [ordered]@{ sharing_connections = @(); nats = @(); hns_networks = @(); relevant_adapters = @()
  hosted_network = ''; mobile_hotspot_state = ''; query_errors = @() }
try {
  $share = New-Object -ComObject HNetCfg.HNetShare
  foreach ($c in @($share.EnumEveryConnection)) {
    $cfg = $share.INetSharingConfigurationForINetConnection.Invoke($c)
    if ($cfg.SharingEnabled) {
      $props = $share.NetConnectionProps.Invoke($c)
      $role = if ($cfg.SharingConnectionType -eq 0) { 'Общий (выход в Интернет)' } else { 'Домашний/частный' }
      $u.sharing_connections += [pscustomobject]@{ name = [string]$props.Name; device = [string]$props.DeviceName
        guid = [string]$props.Guid; role = $role; status = [int]$props.Status; sharing_type = [int]$cfg.SharingConnectionType }
    }
  }
} catch { $u.query_errors += 'ICS: ' + $_.Exception.Message }
try {
  foreach ($n in @(Get-NetNat)) {
    $u.nats += [pscustomobject]@{ name = [string]$n.Name; type = 'Windows NAT'; state = [string]$n.Active; description = ''
      address = [string]$n.InternalIPInterfaceAddressPrefix }
  }
} catch { $u.query_errors += 'Windows NAT: ' + $_.Exception.Message }
if (Get-Command Get-HnsNetwork -ErrorAction SilentlyContinue) {
  try {
    foreach ($h in @(Get-HnsNetwork)) {
      $u.hns_networks += [pscustomobject]@{ name = [string]$h.Name; type = [string]$h.Type; state = [string]$h.State
        description = [string]$h.Id; address = ((@($h.Subnets) | ForEach-Object { [string]$_.AddressPrefix }) -join ', ') }
    }
  } catch { $u.query_errors += 'HNS: ' + $_.Exception.Message }
} else { $u.query_errors += 'HNS: команда Get-HnsNetwork недоступна' }
try {
  foreach ($a in @(Get-NetAdapter -IncludeHidden | Where-Object { $_.InterfaceDescription -match 'Hyper-V|Wi-Fi Direct|Hosted|Virtual' -or $_.Name -match 'vEthernet|Local Area Connection\*' })) {
    $u.relevant_adapters += [pscustomobject]@{ name = [string]$a.Name; type = 'Сетевой адаптер'; state = [string]$a.Status
      description = [string]$a.InterfaceDescription; address = [string]$a.MacAddress }
  }
} catch { $u.query_errors += 'Сетевые адаптеры: ' + $_.Exception.Message }
try { $u.hosted_network = ((& netsh.exe wlan show hostednetwork 2>&1 | ForEach-Object { [string]$_ }) -join "`r`n") } catch { $u.query_errors += 'Хот-спот: ' + $_.Exception.Message }
try { $u.mobile_hotspot_state = [string](Get-Service -Name icssvc).Status } catch { $u.query_errors += 'Служба хот-спота: ' + $_.Exception.Message }
[pscustomobject]$u | ConvertTo-Json -Compress -Depth 8
)PS";
}

}  // namespace vk
