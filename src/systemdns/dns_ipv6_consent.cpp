/*
 * Keeps a consent to switching IPv6 on automatically, tied to one machine. approve() writes the
 * version, machine identity, flag and UTC time to a JSON file, and allowed() says yes only if the
 * version, flag and current identity match. A missing file means no; an unreadable one is an
 * error, which the last function also turns into no.
 */
#include "systemdns/dns_ipv6_consent.h"

#include "base/format.h"
#include "base/json.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/machine_identity.h"
#include "platform/environment.h"

namespace vk {
namespace {

// A consent file is a few hundred bytes.
constexpr std::uintmax_t kConsentFileLimit = 64 * 1024;

// An empty identity is a failure, so an empty "machine" field can never match.
Result<std::string> identity(const dnsIPv6ConsentStore::MachineFn& machine) {
  auto id = machine ? machine() : Result<std::string>(fail("no machine identity"));
  if (id && id->empty()) return fail("идентификатор компьютера пуст");
  return id;
}

}  // namespace

Result<bool> dnsIPv6ConsentStore::allowed() const {
  auto bytes = readFileBytesIfExists(path_, kConsentFileLimit);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return false;
  auto json = parseJSON(**bytes, kConsentFileLimit);
  if (!json) return fail(json.error());
  JSONObjectReader r(*json, "dns_ipv6_consent");
  const auto version = r.getInt("version");
  const auto machine = r.getString("machine");
  const auto allow = r.getBool("allow_automatic_ipv6");
  (void)r.getString("approved_at");
  // Field errors surface here, before any value is used.
  if (Status st = r.finish(); !st) return fail(st.error());
  auto id = identity(machine_);
  if (!id) return fail(sformat("не удалось проверить компьютер: %v", id.error()));
  return version == kDNSIPv6ConsentVersion && allow == true && machine == *id;
}

Status dnsIPv6ConsentStore::approve() const {
  // A valid consent keeps its original approval time; anything else, an unreadable file included,
  // is replaced.
  if (auto ok = allowed(); ok && *ok) return {};
  auto id = identity(machine_);
  if (!id) return fail(sformat("не удалось определить компьютер: %v", id.error()));
  JSON record = JSON::object();
  record["version"] = kDNSIPv6ConsentVersion;
  record["machine"] = *id;
  record["allow_automatic_ipv6"] = true;
  record["approved_at"] = formatRFC3339UTC(clock_->now());
  return writeAtomicFile(path_, dumpIndented(record), ".ipv6-consent-");
}

dnsIPv6ConsentStore liveDNSIPv6ConsentStore() {
  return dnsIPv6ConsentStore(platform::joinPath(programDataDir(), kDNSIPv6ConsentFileName),
                             [] { return machineConsentFingerprint(); });
}

bool dnsIPv6AutoEnableAllowed() {
  auto ok = liveDNSIPv6ConsentStore().allowed();
  return ok && *ok;
}

}  // namespace vk
