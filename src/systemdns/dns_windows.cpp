/*
 * Builds one record per adapter and address family from adapter data, route tables and the
 * registry, without changing a setting. readSystemDNSNative is the common base: the snapshot path
 * hands its records to clarifyEmptyDNSModes, which lets netsh.exe settle the open ones, while the
 * status path remembers them or falls back to a PowerShell script. The snapshot and the listing
 * each fix one deadline before their first netsh run, and a run gets only the time left. Status
 * readings take the forget count before they start, so that a reading overtaken by forgetSystemDNS
 * is returned but not remembered.
 */
#include "systemdns/dns_windows.h"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/runners.h"
#include "core/service_log.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "systemdns/dns_addresses.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_link_identity.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace {

// State 4 has no case of its own and reads "Unknown", like a value outside 1 to 7.
std::string operStatusText(int status) {
  switch (status) {
    case 1:
      return "Up";
    case 2:
      return "Down";
    case 3:
      return "Testing";
    case 5:
      return "Dormant";
    case 6:
      return "Not Present";
    case 7:
      return "Lower Layer Down";
    default:
      return "Unknown";
  }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
Status checkGUID(std::string_view guid) {
  // The digits add up to 32; with four hyphens and two braces that makes the 38 characters
  // required below.
  static constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
  // The length is tested first: front() and back() need a non-empty view, and the loops below
  // index up to position 36 without a further bounds check.
  bool ok = guid.size() == 38 && guid.front() == '{' && guid.back() == '}';
  std::size_t pos = 1;
  for (std::size_t g = 0; ok && g < 5; ++g) {
    for (std::size_t i = 0; ok && i < groups[g]; ++i) ok = isHex(guid[pos++]);
    if (ok && g < 4) ok = guid[pos++] == '-';
  }
  if (!ok) return fail(sformat("invalid GUID %q", guid));
  return {};
}

// A mapped address is ten zero bytes, two 0xff bytes and then the four IPv4 bytes, as in
// ::ffff:127.0.3.1.
bool mappedIPv4(const std::array<std::uint8_t, 16>& b) {
  return std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff &&
         b[11] == 0xff;
}

// The adapter's servers split by family, as texts; link-local IPv6 servers get the index as zone.
void serverTexts(const platform::NetworkAdapter& a, std::int64_t index, std::vector<std::string>& v4,
                 std::vector<std::string>& v6) {
  for (const platform::SocketAddress& s : a.dnsServers) {
    // The minimum lengths are the sizes of the IPv4 and IPv6 socket address structures; a shorter
    // entry is skipped, since its address may be incomplete.
    if (s.family == platform::kAFInet && s.length >= 16) {
      v4.push_back(formatIPv4({s.bytes[0], s.bytes[1], s.bytes[2], s.bytes[3]}));
    } else if (s.family == platform::kAFInet6 && s.length >= 28) {
      // A mapped server counts as IPv4 and so ends up in the adapter's IPv4 record, without a
      // zone.
      if (mappedIPv4(s.bytes)) {
        v4.push_back(formatIPv4({s.bytes[12], s.bytes[13], s.bytes[14], s.bytes[15]}));
        continue;
      }
      std::string text = formatIPv6(s.bytes);
      // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does
      // not. On interface 12, fe80::1 becomes "fe80::1%12", because a link-local address means
      // nothing without its interface.
      if (s.bytes[0] == 0xfe && (s.bytes[1] & 0xc0) == 0x80) text += "%" + std::to_string(index);
      v6.push_back(std::move(text));
    }
  }
  // A mapped address can repeat one the adapter also lists in plain IPv4 form, so repeats are
  // removed only after both forms are in the list.
  v4 = uniqueStrings(v4);
  v6 = uniqueStrings(v6);
}

// Takes a point in time instead of a duration, so that runs waiting for a slot share one limit: a
// run that starts 3 s into the 5 s gets 2 s.
Result<std::string> runNetshShow(platform::ProcessRunner& runner, const Clock& clock,
                                 std::chrono::steady_clock::time_point deadline, const DNSBackupItem& item) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steadyNow());
  const std::string deadlineText = sformat("netsh.exe exceeded %s", formatDuration(kDNSClarifyDeadline));
  // The cast drops fractions, so less than a millisecond left counts as nothing left, and no
  // process is started.
  if (remaining.count() <= 0) return fail(deadlineText);
  CommandRun run = runHiddenCommandWithTimeout(runner, remaining, "netsh.exe",
                                               {"interface", item.AddressFamily == kFamilyIPv6 ? "ipv6" : "ipv4",
                                                "show", "dnsservers", "name=" + std::to_string(item.InterfaceIndex)},
                                               clock);
  // Past the shared deadline the error names the deadline, not this run's share of it.
  if (!run.ok() && clock.steadyNow() >= deadline) return fail(deadlineText);
  if (!run.ok()) return fail(run.status.error());
  return parseWindowsDNSSource(run.output);
}

// A blank NameServer reads as "automatic" whether DHCP or an empty static setting is behind it.
// The listed addresses play no part here, so an adapter with servers from DHCP is asked about too.
// Records with a failed or unavailable configuration, or with the family switched off, are left as
// they are.
bool ambiguous(const DNSBackupItem& item) {
  return item.DNSMode == "automatic" && item.ConfigError.empty() && item.StaticServers.empty() && item.familyEnabled();
}

// Trims twice because white space can stand before the byte order mark as well as after it. The
// result points into the caller's buffer and must not outlive it.
std::string_view trimBOM(std::string_view s) {
  s = trimSpace(s);
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return trimSpace(s);
}

// An interface is listed when either of its families has servers or it has an IPv4 default route,
// and then both of its entries come out. IPv6 default routes do not count here, unlike in
// nativeDefaultRouteCosts. Passing the list with -InputObject keeps it a JSON array even with one
// element; a pipeline would unroll it.
constexpr const char* kDNSStatusScript =
    "# vardelkin:dns-status\n"
    "$entries = @(Get-DnsClientServerAddress | Where-Object { $_.InterfaceAlias -notlike '*Loopback*' })\n"
    "$withServers = @($entries | Where-Object { @($_.ServerAddresses).Count -gt 0 } | ForEach-Object { "
    "[int]$_.InterfaceIndex })\n"
    "$routed = @(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | ForEach-Object { "
    "[int]$_.ifIndex })\n"
    "$indexes = @(@($withServers + $routed) | Sort-Object -Unique)\n"
    "$adapters = @(Get-NetAdapter -IncludeHidden -ErrorAction SilentlyContinue)\n"
    "$items = @(foreach ($e in $entries) {\n"
    "  $index = [int]$e.InterfaceIndex\n"
    "  if ($indexes -notcontains $index) { continue }\n"
    "  $adapter = $adapters | Where-Object { $_.ifIndex -eq $index } | Select-Object -First 1\n"
    "  [pscustomobject]@{\n"
    "    InterfaceIndex = $index\n"
    "    InterfaceAlias = [string]$e.InterfaceAlias\n"
    "    AddressFamily = [int]$e.AddressFamily\n"
    "    ServerAddresses = @($e.ServerAddresses)\n"
    "    AdapterStatus = $(if ($adapter) { [string]$adapter.Status } else { '' })\n"
    "    HasDefaultRoute = ($routed -contains $index)\n"
    "  }\n"
    "})\n"
    "ConvertTo-Json -InputObject $items -Depth 4 -Compress\n";

// Outside output is bounded before it is decoded.
constexpr std::size_t kMaxStatusScriptBytes = 4u << 20;

}  // namespace

// An unreadable table fails the whole call, so that it cannot pass for a machine without default
// routes. An interface entry that cannot be read only drops the route that needed it.
Result<std::map<std::uint32_t, std::uint64_t>> nativeDefaultRouteCosts() {
  std::map<std::uint32_t, std::uint64_t> costs;
  for (int family : {platform::kAFInet, platform::kAFInet6}) {
    auto table = platform::readIPForwardTable(family);
    if (!table) return fail(table.error());
    for (const platform::IPForwardRow& row : *table) {
      // A prefix length of 0 is what makes a route a default route.
      if (row.interfaceIndex == 0 || row.loopback || row.prefixLength != 0) continue;
      auto entry = platform::readIPInterfaceEntry(family, row.interfaceIndex);
      if (!entry || !entry->connected) continue;
      // Widened before the addition: a 32-bit sum could wrap around and make an expensive route
      // look cheap.
      const std::uint64_t cost = std::uint64_t{row.metric} + std::uint64_t{entry->metric};
      // The map spans both families, so the cheapest route wins whichever family it belongs to: 25
      // over IPv4 and 1 + 5 over IPv6 give 6.
      auto [it, inserted] = costs.try_emplace(row.interfaceIndex, cost);
      if (!inserted) it->second = std::min(it->second, cost);
    }
  }
  return costs;
}

Result<InterfaceDNSConfiguration> readInterfaceDNSConfiguration(const std::string& guid, std::int64_t family) {
  // The GUID becomes part of the key path below, where a stray backslash would lead to a different
  // key.
  if (auto st = checkGUID(guid); !st) return fail(st.error());
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") +
                          (family == kFamilyIPv6 ? "Tcpip6" : "Tcpip") + "\\Parameters\\Interfaces\\" + guid;
  auto value = platform::queryRegistryString(platform::RegistryHive::LocalMachine, key, "NameServer");
  if (!value) {
    // Only a missing key means "unavailable"; another registry error is passed on, so that a
    // failed read does not look like a missing protocol.
    if (value.error().is(platform::registryKeyNotFound)) return InterfaceDNSConfiguration{.mode = "unavailable"};
    return fail(value.error());
  }
  // A missing value arrives as a success holding an empty optional, hence the two levels of
  // dereference.
  if (!*value || trimSpace(**value).empty()) return InterfaceDNSConfiguration{.mode = "automatic"};
  // Text that does not parse for this family is an error, not an empty list: an IPv6 address in
  // the IPv4 key fails the read.
  auto servers = parseConfiguredDNSServers(**value, static_cast<int>(family));
  if (!servers) return fail(servers.error());
  return InterfaceDNSConfiguration{.mode = "static", .staticServers = std::move(*servers)};
}

Result<std::vector<DNSBackupItem>> readSystemDNSNative() {
  auto costs = nativeDefaultRouteCosts();
  if (!costs) return fail(costs.error());
  auto adapters = platform::readNetworkAdapters();
  if (!adapters) return fail(adapters.error());
  std::vector<DNSBackupItem> out;
  for (const platform::NetworkAdapter& a : *adapters) {
    if (a.ifType == platform::kIfTypeSoftwareLoopback) continue;
    // An adapter without an IPv4 index is known by its IPv6 one. With neither there is nothing to
    // match routes or netsh questions against, so it is left out.
    const std::uint32_t index = a.ifIndex != 0 ? a.ifIndex : a.ipv6IfIndex;
    if (index == 0) continue;
    std::vector<std::string> v4, v6;
    serverTexts(a, index, v4, v6);
    const auto cost = costs->find(index);
    const dnsLinkIdentity link = readDNSLinkIdentity(a);
    // Both records are made even when a family is switched off; FamilyEnabled carries that. Route
    // flag and cost belong to the interface, so an IPv6 default route marks the IPv4 record as
    // well.
    for (const bool ipv6 : {false, true}) {
      DNSBackupItem item;
      item.InterfaceIndex = index;
      item.InterfaceAlias = a.friendlyName;
      item.AddressFamily = ipv6 ? kFamilyIPv6 : kFamilyIPv4;
      item.ServerAddresses = ipv6 ? v6 : v4;
      item.AdapterStatus = operStatusText(a.operStatus);
      item.HasDefaultRoute = cost != costs->end();
      item.RouteCost = cost != costs->end() ? cost->second : 0;
      item.InterfaceGUID = a.adapterName;
      item.FamilyEnabled = (a.flags & (ipv6 ? platform::kAdapterIPv6Enabled : platform::kAdapterIPv4Enabled)) != 0;
      item.link = link;
      auto config = readInterfaceDNSConfiguration(item.InterfaceGUID, item.AddressFamily);
      if (config) {
        item.DNSMode = config->mode;
        item.StaticServers = std::move(config->staticServers);
      } else {
        // A configuration failure stays in its own record, with DNSMode left empty, and the other
        // records are still read.
        item.ConfigError = config.error().message();
      }
      out.push_back(std::move(item));
    }
  }
  // Family 2 (IPv4) sorts before 23 (IPv6), which gives the order the header promises.
  std::stable_sort(out.begin(), out.end(), [](const DNSBackupItem& x, const DNSBackupItem& y) {
    return x.InterfaceIndex != y.InterfaceIndex ? x.InterfaceIndex < y.InterfaceIndex
                                                : x.AddressFamily < y.AddressFamily;
  });
  return out;
}

Result<std::vector<DNSBackupItem>> clarifyEmptyDNSModes(const std::vector<DNSBackupItem>& items,
                                                        const DNSModeCheckFn& check) {
  std::vector<DNSBackupItem> copy = items;
  // The semaphore bounds the running checks, not the threads: each ambiguous record may get a
  // thread, which then waits here for a slot.
  std::counting_semaphore<kDNSClarifyParallel> slots(kDNSClarifyParallel);
  std::mutex failuresMu;
  std::vector<std::string> failures;
  // Each task writes only its own record; the copy is read after every task has ended.
  auto task = [&](DNSBackupItem& item) {
    slots.acquire();
    Result<std::string> mode = check(item);
    slots.release();
    const char* family = item.AddressFamily == kFamilyIPv6 ? "ipv6" : "ipv4";
    std::optional<std::string> failure;
    if (!mode) {
      failure = sformat("не удалось уточнить режим DNS %s / %s: %s", item.InterfaceAlias, family, mode.error());
    } else if (*mode == "static") {
      // A static answer fits a blank NameServer only when no real server is listed. An empty list
      // passes, and so do the placeholder addresses Windows shows for IPv6 without servers; they
      // are compared without their zone. An "automatic" answer needs no branch, as the record
      // already says so.
      bool onlyPlaceholders = true;
      for (const std::string& s : item.servers()) {
        onlyPlaceholders = onlyPlaceholders && isWindowsIPv6DNSPlaceholder(dnsAddressWithoutZone(s));
      }
      if (onlyPlaceholders) {
        item.DNSMode = "static";
      } else {
        // A real server next to a blank setting means the two reads saw different states, so the
        // record cannot be used.
        failure = sformat("DNS интерфейса %s изменился во время чтения; повторите проверку", item.InterfaceAlias);
      }
    }
    if (failure) {
      std::lock_guard lock(failuresMu);
      failures.push_back(std::move(*failure));
    }
  };
  std::vector<std::thread> tasks;
  for (DNSBackupItem& item : copy) {
    if (!ambiguous(item)) continue;
    // An exception leaving this loop would destroy threads not yet joined, which terminates the
    // program. The record is therefore settled on this thread, under the same slot limit.
    try {
      tasks.emplace_back(task, std::ref(item));
    } catch (const std::system_error&) {
      task(item);  // no thread to spare: settle it here
    }
  }
  // The tasks hold references to the locals above, so all must have ended before the failures or
  // the copy are read.
  for (std::thread& t : tasks) t.join();
  if (!failures.empty()) {
    // Threads finish in no fixed order; sorting keeps the joined text the same from run to run.
    std::sort(failures.begin(), failures.end());
    return fail(join(failures, "; "));
  }
  return copy;
}

Result<std::vector<DNSBackupItem>> readSystemDNSForSnapshot(platform::ProcessRunner& runner, const Clock& clock) {
  auto items = readSystemDNSNative();
  if (!items) return fail(items.error());
  // The clock starts after the native reading, so a slow reading takes nothing from the netsh
  // runs.
  const auto deadline = clock.steadyNow() + kDNSClarifyDeadline;
  return clarifyEmptyDNSModes(*items,
                              [&](const DNSBackupItem& item) { return runNetshShow(runner, clock, deadline, item); });
}

std::vector<std::string> settledDNSInterfaceDescriptions(const std::vector<DNSBackupItem>& items,
                                                         platform::ProcessRunner& runner, const Clock& clock) {
  const auto deadline = clock.steadyNow() + kDNSClarifyDeadline;
  std::vector<std::string> out;
  // Iterates over copies: the settled mode goes into the description and leaves the caller's
  // records alone.
  for (DNSBackupItem item : items) {
    bool settled = false;
    if (dnsModeAmbiguous(item) && item.familyEnabled()) {
      // Once the deadline has passed, the remaining calls fail at once without starting netsh.exe,
      // so the listing still gets a line for each record.
      Result<std::string> mode = runNetshShow(runner, clock, deadline, item);
      if (mode) {
        item.DNSMode = *mode;
        settled = true;
      } else {
        logf("DNS mode of %s not settled: %v", item.InterfaceAlias, mode.error());
      }
    }
    // The flag separates an "automatic" that netsh.exe confirmed from one that only stands for a
    // blank setting.
    out.push_back(dnsInterfaceDescription(item, settled));
  }
  return out;
}

// Stores without looking at the forget count; a reading that may overlap a DNS change belongs in
// rememberSystemDNSReadAfter.
void RememberedSystemDNS::rememberSystemDNS(const std::vector<DNSBackupItem>& items) {
  std::unique_lock lock(rememberedSystemDNSMu);
  items_ = items;
  storedAt_ = clock_.steadyNow();
}

std::uint64_t RememberedSystemDNS::forgetCount() const {
  std::shared_lock lock(rememberedSystemDNSMu);
  return forgets_;
}

void RememberedSystemDNS::rememberSystemDNSReadAfter(std::uint64_t countBefore,
                                                     const std::vector<DNSBackupItem>& items) {
  // Comparison and store happen under one exclusive lock; otherwise a forget could slip in between
  // and the old settings would come back.
  std::unique_lock lock(rememberedSystemDNSMu);
  if (forgets_ != countBefore) return;  // read while the service changed the DNS: maybe the old one
  items_ = items;
  storedAt_ = clock_.steadyNow();
}

void RememberedSystemDNS::forgetSystemDNS() {
  std::unique_lock lock(rememberedSystemDNSMu);
  items_.clear();
  storedAt_.reset();
  // Counted even when nothing was stored, because a reading may be under way whose result must be
  // dropped.
  ++forgets_;
}

std::optional<std::vector<DNSBackupItem>> RememberedSystemDNS::cachedSystemDNS(std::chrono::nanoseconds maxAge) const {
  std::shared_lock lock(rememberedSystemDNSMu);
  // An empty list counts as nothing remembered, even if it was stored.
  if (items_.empty() || !storedAt_) return std::nullopt;
  // Only an age above the limit expires: at a limit of 120 s, a copy exactly 120 s old is still
  // returned.
  if (maxAge.count() > 0 && clock_.steadyNow() - *storedAt_ > maxAge) return std::nullopt;
  return items_;
}

std::vector<DNSBackupItem> readSystemDNS(RememberedSystemDNS& remembered, platform::ProcessRunner& runner,
                                         const Clock& clock) {
  // Must come before the reading: taken afterwards, the count would already include a forget that
  // happened meanwhile, and the stale records would be stored.
  const std::uint64_t forgets = remembered.forgetCount();
  auto items = readSystemDNSNative();
  if (items) {
    remembered.rememberSystemDNSReadAfter(forgets, *items);
    return std::move(*items);
  }
  serviceLogf("Native DNS status read failed, using bounded PowerShell fallback: %v", items.error());
  return readSystemDNSPowerShell(remembered, runner, clock);
}

std::optional<std::vector<DNSBackupItem>> decodeDNSStatusScriptOutput(std::string_view output) {
  const std::string_view text = trimBOM(output);
  if (text.empty() || text == "null") return std::nullopt;
  auto parsed = parseJSON(text, kMaxStatusScriptBytes);
  if (!parsed) return std::nullopt;
  // An array decodes as a whole or not at all; one element that is no record rejects the rest.
  if (parsed->is_array()) {
    auto items = dnsBackupItemsFromJSON(*parsed);
    if (items) return std::move(*items);
    return std::nullopt;
  }
  auto one = fromJSON<DNSBackupItem>(*parsed);
  // A lone object is accepted as one record. Index 0 is what an object without that field leaves
  // behind, so it marks foreign output.
  if (!one || one->InterfaceIndex == 0) return std::nullopt;
  return std::vector<DNSBackupItem>{std::move(*one)};
}

std::vector<DNSBackupItem> readSystemDNSPowerShell(RememberedSystemDNS& remembered, platform::ProcessRunner& runner,
                                                   const Clock& clock) {
  // Takes a count of its own, since as a fallback this reading starts later than the native one.
  const std::uint64_t forgets = remembered.forgetCount();
  CommandRun run = runPowerShellJSONWithTimeout(runner, kDNSStatusScriptTimeout, kDNSStatusScript, clock);
  if (!run.ok()) {
    logf("DNS status read error: %v %s", run.status.error(), std::string(trimSpace(run.output)));
    return {};
  }
  const std::string_view text = trimBOM(run.output);
  // Ends quietly, without the log line for unsupported output; an earlier remembered copy stays in
  // place.
  if (text.empty() || text == "null") return {};
  auto items = decodeDNSStatusScriptOutput(text);
  if (!items) {
    logf("DNS status JSON unsupported: %s", std::string(text.substr(0, 4096)));
    return {};
  }
  remembered.rememberSystemDNSReadAfter(forgets, *items);
  return std::move(*items);
}

}  // namespace vk
