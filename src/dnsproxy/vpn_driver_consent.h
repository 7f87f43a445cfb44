// The user's consent to work with the crash-prone VPN driver, bound to this machine and to the
// driver and adapter identity. It lives in the configuration (written by the GUI) and in the
// machine-wide "vpn_driver_consent.json" (written only by the service, from a configuration
// consent it found valid). Consents of older versions, in the legacy fingerprint form, still
// count and are carried into the file in the current form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "dnsproxy/vpn_driver_cache.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

// Begins the input of every current fingerprint; never change it, or every stored consent
// stops matching.
inline constexpr std::string_view kVPNDriverFingerprintTag = "vardelkin-vpn-drv-v2:";
static_assert(kVPNDriverFingerprintTag.size() == 21);

inline constexpr int kVPNDriverConsentVersion = 2;
inline constexpr const char* kVPNDriverConsentFileName = "vpn_driver_consent.json";
// The legacy search tries every interface index up to this one.
inline constexpr std::uint32_t kLegacyConsentMaxInterfaceIndex = 4096;

// "v2:" and 64 hex digits; empty unless the status is risky and the machine identity, the
// adapter GUID, a 64-digit driver hash and the file version are all there.
std::string stableVPNDriverFingerprint(std::string_view machine, const VPNDriverRiskStatus& status);
// 64 hex digits over the older identity (the index and the driver date included); empty
// unless risky.
std::string legacyRiskyVPNDriverConsentFingerprint(const VPNDriverRiskStatus& status);
// The stored text (64 characters) against the legacy fingerprint, also for every interface
// index from 1 to 4096 and the forms older versions wrote the driver date in.
bool legacyVPNDriverConsentMatches(std::string_view stored, const VPNDriverRiskStatus& status);

class vpnDriverConsentStore {
 public:
  using MachineFn = std::function<Result<std::string>()>;

  vpnDriverConsentStore(std::string path, MachineFn machine, const Clock& clock = systemClock());

  const std::string& path() const { return path_; }
  // The current fingerprint for this machine; empty when the identity fails.
  std::string fingerprint(const VPNDriverRiskStatus& status) const;
  // The file holds version 2, this machine and the current fingerprint, all exactly. Any
  // reading failure is false.
  bool allowed(const VPNDriverRiskStatus& status) const;
  // Writes the file atomically unless it is valid already; serialised per file path.
  Status approve(const VPNDriverRiskStatus& status) const;

 private:
  std::string path_;
  MachineFn machine_;
  const Clock& clock_;
};

// The store of the machine-wide folder, bound to machineConsentFingerprint.
vpnDriverConsentStore liveVPNDriverConsentStore();

// "allow_risky_vpn_driver" with a consent equal to the current fingerprint (any case), or a
// legacy one.
bool configApprovesVPNDriver(const vpnDriverConsentStore& store, const VeskConfig& config,
                             const VPNDriverRiskStatus& status);
// The file, else the configuration.
bool riskyVPNDriverConsentMatches(const vpnDriverConsentStore& store, const VeskConfig& config,
                                  const VPNDriverRiskStatus& status);
// Carries a valid configuration consent into the file.
Status persistVPNDriverConsent(const vpnDriverConsentStore& store, const VeskConfig& config,
                               const VPNDriverRiskStatus& status);

// The service's driver gate: the gateway's driver through the 10-minute cache and the consent.
class VPNDriverGate {
 public:
  VPNDriverGate(VPNDriverRiskInspector& inspector, vpnDriverConsentStore store)
      : inspector_(inspector), store_(std::move(store)) {}

  // A Russian refusal; empty when the driver is allowed.
  std::string riskyVPNDriverBlockReason(const VeskConfig& config);
  // The driver is risky and a valid consent exists.
  bool riskyVPNDriverConsentActive(const VeskConfig& config);

  const vpnDriverConsentStore& store() const { return store_; }

 private:
  VPNDriverRiskInspector& inspector_;
  vpnDriverConsentStore store_;
};

}  // namespace vk
