/*
 * Ties the consent to run with a risky VPN driver to one machine, adapter and driver file, and
 * blocks a start without it. Consent may come from a JSON file, handled by vpnDriverConsentStore,
 * or from a fingerprint in the configuration, in the current or the legacy form. VPNDriverGate
 * takes the cached driver verdict, accepts either source, and copies a consent found only in the
 * configuration to the file before it lets a start through. Fingerprints are hashes of normalised
 * parts, so a change to the parts, their order or their normalisation makes stored consents miss.
 */
#include "dnsproxy/vpn_driver_consent.h"

#include <array>
#include <map>
#include <vector>

#include "approuting/windows_path.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/machine_identity.h"
#include "dnsproxy/vpn_driver_inspect.h"
#include "platform/crypto.h"
#include "platform/environment.h"

namespace vk {
namespace {

// A consent file is a few hundred bytes.
constexpr std::uintmax_t kConsentFileLimit = 64 * 1024;

std::string part(std::string_view s) { return toLower(trimSpace(s)); }

std::string sha256Hex(const std::string& input) {
  const platform::SHA256Digest d = platform::sha256(input);
  return hexEncode(std::span<const std::uint8_t>(d.data(), d.size()));
}

// The zero byte keeps the borders of the parts in the hash: "ab", "c" and "a", "bc" would
// otherwise give the same input.
std::string joinParts(const std::vector<std::string>& parts) {
  std::string input;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) input += '\0';
    input += parts[i];
  }
  return input;
}

// Makes the spellings of one version equal: "5, 1, 0, 9620" and "5.1.0.9620" both give
// "5.1.0.9620".
std::string versionPart(std::string_view version) {
  std::string out;
  for (char c : trimSpace(version)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
    out += c == ',' ? '.' : c;
  }
  return toLower(out);
}

// Date and index are parameters, not read from s, so that legacyVPNDriverConsentMatches can try
// other values for them.
std::string legacyFingerprint(const VPNDriverRiskStatus& s, std::string_view driverDate, std::uint32_t index) {
  return sha256Hex(
      joinParts({part(s.ServiceName), part(winpath::clean(trimSpace(s.Path))), part(s.FileVersion), part(driverDate),
                 std::to_string(index), part(s.GatewayAdapterService), part(s.GatewayAdapterName)}));
}

// "2018-04-05T10:20:30.0000000Z".
std::string sevenDigitFraction(std::chrono::system_clock::time_point t) {
  const std::string whole = formatRFC3339UTC(t);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Counts 100 ns steps within the second; the second modulo keeps times before 1970 positive, so
  // -0.3 s gives 7000000.
  const long long ticks = ((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000 / 100;
  // Adding 10000000 and dropping the first digit keeps leading zeros: 5000 steps become 10005000,
  // then ".0005000".
  return whole.substr(0, whole.size() - 1) + formatArgs(".%s", {std::to_string(10'000'000 + ticks).substr(1)}) + "Z";
}

// The hash depends on the date's exact text, so each spelling is a candidate of its own. Equal
// ones are dropped, as each date costs a whole round of hashes.
void addDateForms(std::vector<std::string>& dates, std::chrono::system_clock::time_point t) {
  for (std::string form : {formatRFC3339UTC(t), formatRFC3339Nano(t), sevenDigitFraction(t)}) {
    if (std::find(dates.begin(), dates.end(), form) == dates.end()) dates.push_back(std::move(form));
  }
}

// One mutex per path, shared by all stores of this process. Entries are never removed and each
// mutex has its own allocation, so the reference stays valid after registryMu is released.
std::mutex& approveMuFor(const std::string& path) {
  static std::mutex registryMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(registryMu);
  auto& m = locks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

// An empty result means that the driver is not risky or cannot be identified firmly enough;
// callers must treat it as no match, never compare it. The interface index, driver date and file
// path are left out, so a change in those alone keeps the consent.
std::string stableVPNDriverFingerprint(std::string_view machine, const VPNDriverRiskStatus& s) {
  if (!s.Risky || machine.empty() || s.GatewayAdapterGUID.empty() || s.DriverSHA256.size() != 64 ||
      s.FileVersion.empty()) {
    return {};
  }
  return "v2:" +
         sha256Hex(joinParts({part(kVPNDriverFingerprintTag), part(machine),
                              part(trimBraces(trimSpace(s.GatewayAdapterGUID))), part(s.ServiceName),
                              part(s.GatewayAdapterService), part(s.DriverSHA256), versionPart(s.FileVersion)}));
}

std::string legacyRiskyVPNDriverConsentFingerprint(const VPNDriverRiskStatus& s) {
  if (!s.Risky) return {};
  return legacyFingerprint(s, s.DriverDate, s.GatewayInterfaceIndex);
}

// The stored hash does not tell which date and interface index went into it. After the present
// values fail, up to seven date texts (the reported one, three forms of it, three of the file's
// modification time) are each hashed with every index up to the limit. A current fingerprint, with
// its "v2:" before 64 digits, fails the length test at once.
bool legacyVPNDriverConsentMatches(std::string_view stored, const VPNDriverRiskStatus& s) {
  if (stored.size() != 64 || !s.Risky) return false;
  const std::string wanted = toLower(stored);
  if (legacyRiskyVPNDriverConsentFingerprint(s) == wanted) return true;
  if (s.DriverDate.empty() || s.ServiceName.empty()) return false;
  std::vector<std::string> dates{s.DriverDate};
  if (auto t = parseRFC3339(s.DriverDate)) addDateForms(dates, *t);
  if (!trimSpace(s.Path).empty()) {
    if (auto modified = driverFileModTime(std::string(trimSpace(s.Path)))) addDateForms(dates, *modified);
  }
  for (const std::string& date : dates) {
    for (std::uint32_t index = 1; index <= kLegacyConsentMaxInterfaceIndex; ++index) {
      if (legacyFingerprint(s, date, index) == wanted) return true;
    }
  }
  return false;
}

vpnDriverConsentStore::vpnDriverConsentStore(std::string path, MachineFn machine, const Clock& clock)
    : path_(std::move(path)), machine_(std::move(machine)), clock_(clock) {}

std::string vpnDriverConsentStore::fingerprint(const VPNDriverRiskStatus& status) const {
  auto machine = machine_ ? machine_() : Result<std::string>(fail("no machine identity"));
  if (!machine) return {};
  return stableVPNDriverFingerprint(*machine, status);
}

// Fails closed: without a machine identity, a fingerprint or a readable, well-formed file there is
// no consent.
bool vpnDriverConsentStore::allowed(const VPNDriverRiskStatus& status) const {
  auto machine = machine_ ? machine_() : Result<std::string>(fail("no machine identity"));
  if (!machine) return false;
  const std::string current = stableVPNDriverFingerprint(*machine, status);
  if (current.empty()) return false;
  auto bytes = readFileBytes(path_, kConsentFileLimit);
  if (!bytes) return false;
  auto json = parseJSON(*bytes, kConsentFileLimit);
  if (!json || !json->is_object()) return false;
  JSONObjectReader r(*json, "vpn_driver_consent");
  const auto version = r.getInt("version");
  const auto fileMachine = r.getString("machine");
  const auto fileFingerprint = r.getString("fingerprint");
  if (!r.ok()) return false;
  // A missing field equals none of the wanted values, so it refuses too. Machine and fingerprint
  // are compared exactly, case included.
  return version == kVPNDriverConsentVersion && fileMachine == *machine && fileFingerprint == current;
}

Status vpnDriverConsentStore::approve(const VPNDriverRiskStatus& status) const {
  // Checked again under the lock, so of two callers approving the same driver the second finds the
  // first one's record and leaves its time alone. allowed() does not take this lock and may be
  // called here.
  std::lock_guard lock(approveMuFor(path_));
  if (allowed(status)) return {};
  auto machine = machine_ ? machine_() : Result<std::string>(fail("no machine identity"));
  if (!machine) return fail(machine.error());
  const std::string current = stableVPNDriverFingerprint(*machine, status);
  if (current.empty()) return fail("не удалось определить устойчивую идентичность VPN-драйвера");
  // The file holds a single consent, so approving another driver replaces the earlier one.
  JSON record = JSON::object();
  record["version"] = kVPNDriverConsentVersion;
  record["machine"] = *machine;
  record["fingerprint"] = current;
  record["approved_at"] = formatRFC3339UTC(clock_.now());
  return writeAtomicSettings(path_, dumpIndented(record));
}

// The machine identity is asked for at each use of the store, not when it is made.
vpnDriverConsentStore liveVPNDriverConsentStore() {
  return vpnDriverConsentStore(platform::joinPath(programDataDir(), kVPNDriverConsentFileName),
                               [] { return machineConsentFingerprint(); });
}

// Needs both the switch and a matching fingerprint, so the switch alone approves nothing. The
// current form is tried first because the legacy search may take many hashes.
bool configApprovesVPNDriver(const vpnDriverConsentStore& store, const VeskConfig& config,
                             const VPNDriverRiskStatus& status) {
  if (!config.AllowRiskyVPNDriver || trimSpace(config.RiskyVPNDriverConsent).empty()) return false;
  const std::string current = store.fingerprint(status);
  if (current.empty()) return false;
  if (equalFold(config.RiskyVPNDriverConsent, current)) return true;
  return legacyVPNDriverConsentMatches(config.RiskyVPNDriverConsent, status);
}

// The file is asked first; a match there spares the legacy search.
bool riskyVPNDriverConsentMatches(const vpnDriverConsentStore& store, const VeskConfig& config,
                                  const VPNDriverRiskStatus& status) {
  return store.allowed(status) || configApprovesVPNDriver(store, config, status);
}

// Moves a consent from the configuration into the file, but only after checking it against this
// very driver.
Status persistVPNDriverConsent(const vpnDriverConsentStore& store, const VeskConfig& config,
                               const VPNDriverRiskStatus& status) {
  if (store.allowed(status)) return {};
  if (!configApprovesVPNDriver(store, config, status)) {
    return fail("подтверждение отсутствует или относится к другому драйверу");
  }
  if (auto st = store.approve(status); !st) {
    return fail(st.error().wrap("не удалось сохранить подтверждение VPN-драйвера"));
  }
  return {};
}

// An empty string lets the start go on; other text is the reason shown for refusing it.
std::string VPNDriverGate::riskyVPNDriverBlockReason(const VeskConfig& config) {
  const VPNDriverRiskStatus status =
      inspector_.inspectVPNGatewayDriverRiskCached(normalizedGateway(config), kServiceVPNDriverMaxAge);
  if (!status.Risky) return {};
  if (!riskyVPNDriverConsentMatches(store_, config, status)) {
    return formatArgs(
        "запуск заблокирован: для интерфейса выбранного VPN-шлюза обнаружен аварийно-опасный драйвер %s версии %s; "
        "подтвердите осознанный запуск в интерфейсе",
        {textOrUnset(trimSpace(status.Path).empty() ? std::string() : vpnDriverFileName(status)),
         textOrUnset(status.FileVersion)});
  }
  // A consent that cannot be saved blocks the start as well. Once it is saved, later checks of the
  // same driver succeed from the file.
  if (auto st = persistVPNDriverConsent(store_, config, status); !st) {
    return "запуск заблокирован: " + st.error().message();
  }
  return {};
}

// The same test as for a start, but nothing is written, and a driver that is not risky gives
// false.
bool VPNDriverGate::riskyVPNDriverConsentActive(const VeskConfig& config) {
  const VPNDriverRiskStatus status =
      inspector_.inspectVPNGatewayDriverRiskCached(normalizedGateway(config), kServiceVPNDriverMaxAge);
  return status.Risky && riskyVPNDriverConsentMatches(store_, config, status);
}

}  // namespace vk
