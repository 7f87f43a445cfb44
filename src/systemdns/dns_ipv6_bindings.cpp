/*
 * Turns on the TCP/IPv6 binding (ms_tcpip6) of the adapters whose DNS is managed, and later
 * switches it off again where it had been off. Enabling runs from an inspection to the choice of
 * adapters, a record file of their state, the enable script and a second inspection; restoring
 * reads that file and disables an adapter only if its GUID still matches. The record must be
 * written before anything is switched, because the restore knows the adapters from nowhere else.
 * Both operations hold the same mutex, and restoring waits until no DNS snapshot is left.
 */
#include "systemdns/dns_ipv6_bindings.h"

#include <filesystem>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/guid.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/runners.h"
#include "core/service_log.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_ipv6_status_json.h"
#include "systemdns/dns_managed.h"
#include "systemdns/powershell_json.h"

namespace vk {
namespace {

// A record file holds a few records per adapter.
constexpr std::uintmax_t kBindingBackupLimit = 1u << 20;

// The scripts' one placeholder: "$indexes = @(7,12)".
std::string indexesLine(const std::vector<std::int64_t>& indexes) {
  // Only integers go into the line, so nothing needs quoting. An empty list gives "@()", over
  // which the scripts loop zero times.
  std::vector<std::string> texts;
  for (std::int64_t i : indexes) texts.push_back(std::to_string(i));
  return "$indexes = @(" + join(texts, ",") + ")\n";
}

std::vector<std::int64_t> indexesOf(const std::vector<DNSIPv6InterfaceStatus>& records) {
  std::vector<std::int64_t> out;
  for (const DNSIPv6InterfaceStatus& r : records) out.push_back(r.InterfaceIndex);
  return out;
}

std::string joined(const std::vector<std::string>& errors) { return join(errors, "; "); }

// The script prints a list; ConvertTo-Json of older hosts may print a single element bare.
Result<std::vector<DNSIPv6InterfaceStatus>> decodeInspection(std::string_view output) {
  auto json = decodePowerShellJSON(output);
  if (!json) return fail(json.error());
  auto list = decodeDNSIPv6InterfaceList(*json);
  if (list) return list;
  if (auto one = fromJSON<DNSIPv6InterfaceStatus>(*json)) return std::vector<DNSIPv6InterfaceStatus>{std::move(*one)};
  // When neither form decodes, the error of the list form is returned, since a list is what the
  // script is written to print.
  return fail(list.error());
}

Result<std::vector<std::string>> decodeEnableResult(std::string_view output) {
  auto json = decodePowerShellJSON(output);
  if (!json) return fail(json.error());
  JSONObjectReader r(*json, "enable_result");
  // A result without "errors" counts as a run without errors.
  std::vector<std::string> errors = r.getStringList("errors").value_or(std::vector<std::string>{});
  if (Status st = r.finish(); !st) return fail(st.error());
  return errors;
}

// Answer of the disable script. When disabled is false, the index belongs to another adapter, and
// adapterGUID names the one found there for the log.
struct DisableResult {
  bool disabled = false;
  std::string adapterGUID;
};

Result<DisableResult> decodeDisableResult(std::string_view output) {
  auto json = decodePowerShellJSON(output);
  if (!json) return fail(json.error());
  JSONObjectReader r(*json, "disable_result");
  DisableResult d;
  const std::optional<bool> disabled = r.getBool("disabled");
  d.adapterGUID = r.getString("adapter_guid").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  // A missing answer must not pass for false: the restore would then log an adapter mismatch that
  // nobody established.
  if (!disabled) return fail("disable_result: \"disabled\" is missing");
  d.disabled = *disabled;
  return d;
}

}  // namespace

std::string dnsIPv6BindingBackupPath() { return platform::joinPath(programDataDir(), kDNSIPv6BindingBackupFileName); }

// A file that does not exist is an empty list, so the first save starts from nothing. One that
// does not read or decode is an error, which keeps the callers from overwriting or deleting its
// records.
Result<std::vector<DNSIPv6InterfaceStatus>> readDNSIPv6BindingBackup() {
  auto bytes = readFileBytesIfExists(dnsIPv6BindingBackupPath(), kBindingBackupLimit);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::vector<DNSIPv6InterfaceStatus>{};
  auto json = parseJSON(**bytes, kBindingBackupLimit);
  if (!json) return fail(json.error());
  return decodeDNSIPv6InterfaceList(*json);
}

// Replaces the whole file, so the caller passes the complete list and not just the new records.
Status writeDNSIPv6BindingBackup(const std::vector<DNSIPv6InterfaceStatus>& records) {
  JSON list = JSON::array();
  for (const DNSIPv6InterfaceStatus& r : records) list.push_back(toJSON(r));
  return writeAtomicFile(dnsIPv6BindingBackupPath(), dumpIndented(list), ".ipv6-binding-backup-");
}

// Merges new records into the file. The first record for an index wins and the saved ones come
// first, so enabling again does not replace the state saved earlier: with 7 in the file and 7 and
// 12 passed in, the result is the old 7 and the new 12. Records with an index of zero or less are
// dropped.
Status rememberDisabledDNSIPv6Bindings(const std::vector<DNSIPv6InterfaceStatus>& records) {
  auto existing = readDNSIPv6BindingBackup();
  if (!existing) return fail(existing.error().wrap(kDNSIPv6BindingBackupFileName));
  std::vector<DNSIPv6InterfaceStatus> merged;
  std::set<std::int64_t> seen;
  // The braced list needs one element type; as_const makes the first pointer a pointer to const
  // like the second.
  for (const std::vector<DNSIPv6InterfaceStatus>* list : {&std::as_const(*existing), &records}) {
    for (const DNSIPv6InterfaceStatus& r : *list) {
      if (r.InterfaceIndex > 0 && seen.insert(r.InterfaceIndex).second) merged.push_back(r);
    }
  }
  return writeDNSIPv6BindingBackup(merged);
}

// Prints one record per index, also for an adapter that is gone: it gets detected and enabled
// false and an empty GUID, so it blocks readiness but is no candidate for enabling. Passing the
// array through -InputObject keeps a single record a list; a pipeline would unwrap it.
std::string dnsIPv6InspectScript(const std::vector<std::int64_t>& indexes) {
  return "# vardelkin:dns-ipv6-inspect\n" + indexesLine(indexes) +
         "$items = @(foreach ($index in $indexes) {\n"
         "  $client = Get-DnsClient -InterfaceIndex $index -ErrorAction SilentlyContinue | Select-Object -First 1\n"
         "  $adapter = Get-NetAdapter -InterfaceIndex $index -IncludeHidden -ErrorAction SilentlyContinue | "
         "Select-Object -First 1\n"
         "  $binding = $null\n"
         "  if ($adapter) { $binding = Get-NetAdapterBinding -Name $adapter.Name -ComponentID ms_tcpip6 "
         "-IncludeHidden -ErrorAction SilentlyContinue | Select-Object -First 1 }\n"
         "  $alias = '#' + $index\n"
         "  if ($adapter) { $alias = [string]$adapter.Name } elseif ($client) { $alias = "
         "[string]$client.InterfaceAlias }\n"
         "  [pscustomobject]@{\n"
         "    interface_index = [int]$index\n"
         "    interface_alias = $alias\n"
         "    adapter_status = $(if ($adapter) { [string]$adapter.Status } else { 'Не найден' })\n"
         "    detected = [bool]$binding\n"
         "    enabled = [bool]($binding -and $binding.Enabled)\n"
         "    interface_guid = $(if ($adapter) { [string]$adapter.InterfaceGuid } else { '' })\n"
         "  }\n"
         "})\n"
         "ConvertTo-Json -InputObject $items -Depth 4 -Compress\n";
}

// Each index has its own try block, so one adapter that fails leaves a line in errors and the next
// ones are still handled. The script itself then ends normally, and its caller must read the list
// to learn of failures.
std::string dnsIPv6EnableScript(const std::vector<std::int64_t>& indexes) {
  return "# vardelkin:dns-ipv6-enable\n" + indexesLine(indexes) +
         "$errors = @()\n"
         "foreach ($index in $indexes) {\n"
         "  try {\n"
         "    $adapter = Get-NetAdapter -InterfaceIndex $index -IncludeHidden -ErrorAction Stop | Select-Object "
         "-First 1\n"
         "    Enable-NetAdapterBinding -Name $adapter.Name -ComponentID ms_tcpip6 -IncludeHidden -Confirm:$false "
         "-ErrorAction Stop\n"
         "  } catch {\n"
         "    $errors += ('Интерфейс #' + $index + ': ' + $_.Exception.Message)\n"
         "  }\n"
         "}\n"
         "ConvertTo-Json -InputObject ([pscustomobject]@{ errors = @($errors) }) -Depth 3 -Compress\n";
}

// Disables the binding only if the index still belongs to the recorded adapter, as Windows may
// give an index to another one. The adapter's GUID is stripped of braces before the comparison, so
// canonicalGUID must come without them. A missing adapter ends the script with an error instead of
// printing disabled = false.
std::string dnsIPv6DisableScript(std::int64_t index, const std::string& canonicalGUID) {
  return "# vardelkin:dns-ipv6-disable\n"
         "$index = " +
         std::to_string(index) +
         "\n"
         "$guid = '" +
         canonicalGUID +
         "'\n"
         "$adapter = Get-NetAdapter -InterfaceIndex $index -IncludeHidden -ErrorAction Stop | Select-Object -First 1\n"
         "$same = ([string]$adapter.InterfaceGuid).Trim('{}').ToLowerInvariant() -eq $guid\n"
         "if ($same) { Disable-NetAdapterBinding -Name $adapter.Name -ComponentID ms_tcpip6 -IncludeHidden "
         "-Confirm:$false -ErrorAction Stop }\n"
         "ConvertTo-Json -InputObject ([pscustomobject]@{ disabled = $same; adapter_guid = "
         "[string]$adapter.InterfaceGuid }) -Compress\n";
}

void DNSIPv6Bindings::remember(const DNSIPv6SupportStatus& status) const {
  if (hooks_.rememberDNSIPv6Support) hooks_.rememberDNSIPv6Support(status);
}

// OK says that the check itself worked, Ready that the binding is on everywhere; OK without Ready
// is an ordinary answer. If the current DNS state yields no managed interfaces, the indexes come
// from the DNS backup.
DNSIPv6SupportStatus DNSIPv6Bindings::inspectDNSIPv6Support(bool required) const {
  std::vector<std::int64_t> indexes = dnsManagedInterfaceIndexes(readSystemDNS(remembered_, runner_, clock_));
  if (indexes.empty()) {
    for (std::int64_t i : dnsTargetInterfaceIndexes(readDNSBackup())) {
      if (i > 0) indexes.push_back(i);
    }
  }
  DNSIPv6SupportStatus s;
  s.Required = required;
  if (indexes.empty()) {
    s.Errors = {kDNSIPv6NoInterfacesText};
    s.Message = kDNSIPv6NoInterfacesText;
    return s;
  }
  const CommandRun run =
      runPowerShellJSONWithTimeout(runner_, kDNSIPv6ScriptTimeout, dnsIPv6InspectScript(indexes), clock_);
  if (!run.ok()) {
    s.Errors.push_back(sformat("не удалось проверить TCP/IPv6: %v %s", run.status.error(), trimSpace(run.output)));
    s.Message = joined(s.Errors);
    return s;
  }
  auto interfaces = decodeInspection(run.output);
  if (!interfaces) {
    s.Errors.push_back("не удалось прочитать результат проверки TCP/IPv6: " + interfaces.error().message());
    s.Message = joined(s.Errors);
    return s;
  }
  s.Interfaces = std::move(*interfaces);
  // Starting from the list not being empty matters: the loop alone would call an empty result
  // ready. With 7 enabled and 12 disabled the outcome is false.
  s.Ready = !s.Interfaces.empty();
  for (const DNSIPv6InterfaceStatus& i : s.Interfaces) s.Ready = s.Ready && i.Detected && i.Enabled;
  s.OK = true;
  s.Message = s.Ready ? kDNSIPv6ReadyText : kDNSIPv6NotReadyText;
  return s;
}

DNSIPv6SupportStatus DNSIPv6Bindings::enableRequiredDNSIPv6Support() {
  std::lock_guard lock(dnsIPv6BindingMu);
  DNSIPv6SupportStatus s = inspectDNSIPv6Support(true);
  if (s.Ready) {
    remember(s);
    return s;
  }
  // A binding whose adapter has no readable GUID could never be switched back safely.
  std::vector<DNSIPv6InterfaceStatus> candidates;
  for (const DNSIPv6InterfaceStatus& i : s.Interfaces) {
    if (i.Detected && !i.Enabled && i.InterfaceIndex > 0 && canonicalGUID(i.InterfaceGUID)) candidates.push_back(i);
  }
  // A failed inspection ends here too, because it leaves no interfaces; its error then stands
  // before the text added below.
  if (candidates.empty()) {
    s.OK = false;
    s.Errors.push_back(kDNSIPv6NoCandidatesText);
    s.Message = joined(s.Errors);
    remember(s);
    return s;
  }
  // The last point at which nothing has been changed: the record file and the adapters are touched
  // only after it. A cancelled attempt is returned without being passed to remember().
  if (hooks_.enableCancelled && hooks_.enableCancelled()) {
    s.OK = false;
    s.Message = kDNSIPv6EnableCancelledText;
    return s;
  }
  // If the state cannot be saved, nothing is enabled, since there would be no record to restore it
  // from.
  if (Status st = rememberDisabledDNSIPv6Bindings(candidates); !st) {
    s.OK = false;
    s.Errors.push_back("не удалось сохранить исходное состояние TCP/IPv6: " + st.error().message());
    s.Message = joined(s.Errors);
    remember(s);
    return s;
  }

  std::vector<std::string> errors = s.Errors;
  const CommandRun run =
      runPowerShellJSONWithTimeout(runner_, kDNSIPv6ScriptTimeout, dnsIPv6EnableScript(indexesOf(candidates)), clock_);
  if (!run.ok()) {
    // No return on failure: the script may have switched some adapters before it broke off, so the
    // second inspection has to find out the real state.
    errors.push_back(sformat("не удалось включить TCP/IPv6: %v %s", run.status.error(), trimSpace(run.output)));
  } else if (auto own = decodeEnableResult(run.output); !own) {
    errors.push_back("не удалось прочитать результат включения TCP/IPv6: " + own.error().message());
  } else {
    errors.insert(errors.end(), own->begin(), own->end());
  }

  DNSIPv6SupportStatus s2 = inspectDNSIPv6Support(true);
  s2.Errors.insert(s2.Errors.end(), errors.begin(), errors.end());
  // Stricter than Ready: if the bindings are on but the script reported an error, OK stays false
  // and the message carries that error. Without errors and without Ready, the message of the
  // inspection stands.
  s2.OK = s2.Ready && s2.Errors.empty();
  if (s2.OK) {
    s2.Message = kDNSIPv6EnabledText;
  } else if (!s2.Errors.empty()) {
    s2.Message = joined(s2.Errors);
  }
  remember(s2);
  return s2;
}

// Returns true when nothing is left to restore, including when there were no records at all; false
// means that the record file stays for a later call.
bool DNSIPv6Bindings::restoreDNSIPv6Bindings() {
  std::lock_guard lock(dnsIPv6BindingMu);
  if (dnsSnapshotExists()) {
    serviceLogf("TCP/IPv6 restore deferred until all saved DNS settings are restored");
    return false;
  }
  auto records = readDNSIPv6BindingBackup();
  if (!records) {
    serviceLogf("TCP/IPv6 restore error: %s does not read: %v; the file is kept", dnsIPv6BindingBackupPath(),
                records.error());
    return false;
  }
  bool all = true;
  for (const DNSIPv6InterfaceStatus& r : *records) {
    // Such a record names no adapter that could be restored, so it does not hold back the removal
    // of the file.
    if (r.InterfaceIndex <= 0) continue;
    const std::optional<std::string> guid = canonicalGUID(r.InterfaceGUID);
    if (!guid) {
      serviceLogf("TCP/IPv6 restore skipped InterfaceIndex=%d Alias=%s: the record names no adapter GUID; kept",
                  r.InterfaceIndex, r.InterfaceAlias);
      all = false;
      continue;
    }
    const CommandRun run = runPowerShellJSONWithTimeout(runner_, kDNSIPv6ScriptTimeout,
                                                        dnsIPv6DisableScript(r.InterfaceIndex, *guid), clock_);
    Result<DisableResult> result = run.ok() ? decodeDisableResult(run.output) : fail(run.status.error());
    if (!result) {
      serviceLogf("TCP/IPv6 restore error InterfaceIndex=%d Alias=%s: %v %s", r.InterfaceIndex, r.InterfaceAlias,
                  result.error(), trimSpace(run.output));
      all = false;
    } else if (!result->disabled) {
      serviceLogf(
          "TCP/IPv6 restore skipped InterfaceIndex=%d Alias=%s: the index now belongs to adapter %s, not %s; "
          "kept",
          r.InterfaceIndex, r.InterfaceAlias, result->adapterGUID, r.InterfaceGUID);
      all = false;
    } else {
      serviceLogf("TCP/IPv6 restored to disabled InterfaceIndex=%d Alias=%s", r.InterfaceIndex, r.InterfaceAlias);
    }
  }
  // The file goes only when no record had to be kept. After a partial success all of it stays, and
  // the next call disables the finished adapters once more, which changes nothing for a binding
  // that is still off.
  if (all && !records->empty()) {
    std::error_code ignored;
    std::filesystem::remove(platform::toFsPath(dnsIPv6BindingBackupPath()), ignored);
  }
  return all;
}

}  // namespace vk
