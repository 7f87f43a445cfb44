// What the port-53 conflict report's scripts print, on any bytes: the decoders never fail in any
// other way than with an error, and a record that decodes survives the report's JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "systemdns/dns_conflict_report.h"
#include "systemdns/powershell_json.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "dns_conflict_script_fuzz: broken property: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  auto value = vk::decodePowerShellJSON(output);
  if (!value) return 0;
  vk::DNSPortConflictReport report;
  if (auto raw = vk::decodeDNSConflictProcessRaw(*value)) {
    vk::DNSConflictProcess process;
    process.Raw = std::move(*raw);
    report.Conflicts = std::vector<vk::DNSConflictProcess>{std::move(process)};
  }
  if (auto usage = vk::decodeDNSConflictSystemUsage(*value)) report.SystemUsage = std::move(*usage);
  const vk::JSON encoded = vk::dnsPortConflictReportJSON(report);
  auto back = vk::decodeDNSPortConflictReport(encoded);
  check(back.has_value(), "an encoded report decodes");
  check(vk::dnsPortConflictReportJSON(*back) == encoded, "and encodes to the same JSON");
  return 0;
}
