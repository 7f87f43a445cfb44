// The files read at start on one input: config.json, "domain_rules_state.json",
// "dns_backup.json" and the crash guard of the DNS switch. What one of them accepts, written back the way the program
// writes it, reads as the same record. A broken property aborts, so the replay run and libFuzzer both report it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/config.h"
#include "core/config_json.h"
#include "domainrules/rules_state.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_switch.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "state_files_fuzz: broken property: %s\n", what);
  std::abort();
}

// Every decode here starts from the same default base, so a field missing from the text gets the
// same value each time and a difference can only come from what was written.
void checkConfig(std::string_view text) {
  const vk::VeskConfig base;
  const auto config = vk::decodeConfigOver(text, base);
  if (!config) {
    check(!config.error().message().empty(), "a refused configuration says why");
    return;
  }
  // The input's own text is not compared, since its spacing or field order may differ. The first
  // encoding is the reference, and decoding and encoding it again must give the same text.
  const std::string indented = vk::encodeConfigIndented(*config);
  const auto again = vk::decodeConfigOver(indented, base);
  check(again.has_value(), "a written configuration reads back");
  check(vk::encodeConfigIndented(*again) == indented, "a written configuration reads as itself");
  // The compact form is decoded and written out indented, because the two forms can only be
  // compared as text in the same layout.
  const auto compact = vk::decodeConfigOver(vk::encodeConfigCompact(*config), base);
  check(compact && vk::encodeConfigIndented(*compact) == indented, "the wire form reads as the file form");
}

// Refused input ends the check without a demand for a message; an accepted state is compared as a
// record, not as text.
void checkRulesState(std::string_view text) {
  const auto state = vk::decodeDomainRulesState(text);
  if (!state) return;
  const auto again = vk::decodeDomainRulesState(vk::encodeDomainRulesState(*state));
  check(again && *again == *state, "a written rules state reads as itself");
}

void checkDNSBackup(std::string_view text) {
  const auto items = vk::decodeDNSSnapshot(text);
  if (!items) return;
  // The decoder must not accept records that the separate record check would turn down, so its
  // result is passed through that check before the round trip.
  check(vk::checkDNSSnapshotRecords(*items).has_value(), "an accepted backup keeps the rules");
  const std::string written = vk::dnsBackupItemsToJSON(*items).dump(2);
  const auto again = vk::decodeDNSSnapshot(written);
  check(again.has_value(), "a written backup reads back");
  check(vk::dnsBackupItemsToJSON(*again).dump(2) == written, "a written backup reads as itself");
}

void checkDNSGuard(std::string_view text) {
  // The guard decoder takes a parsed JSON value and not text, so input that is not JSON ends here.
  const auto parsed = vk::parseJSON(text, 1 << 20);
  if (!parsed) return;
  const auto guard = vk::decodeDNSGuardState(*parsed);
  if (!guard) return;
  const auto again = vk::decodeDNSGuardState(vk::dnsGuardStateToJSON(*guard));
  check(again && *again == *guard, "a written guard reads as itself");
}

}  // namespace

// Each check returns on its own refusal, so text that one reader turns down still reaches the
// others.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkConfig(text);
  checkRulesState(text);
  checkDNSBackup(text);
  checkDNSGuard(text);
  return 0;
}
