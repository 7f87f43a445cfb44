// The user's consent, given once for this machine, to switch TCP/IPv6 on by itself when the
// proxy needs "::1": "dns_ipv6_consent.json" in the machine-wide folder, bound to the machine
// identity so that a copy from another machine does not count. Never withdrawn; every doubt
// (an unreadable file, another machine, another version, no identity) reads as not given.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace vk {

inline constexpr const char* kDNSIPv6ConsentFileName = "dns_ipv6_consent.json";
inline constexpr int kDNSIPv6ConsentVersion = 1;

class dnsIPv6ConsentStore {
 public:
  using MachineFn = std::function<Result<std::string>()>;

  dnsIPv6ConsentStore(std::string path, MachineFn machine, const Clock& clock = systemClock())
      : path_(std::move(path)), machine_(std::move(machine)), clock_(&clock) {}

  const std::string& path() const { return path_; }
  // A missing file is false without an error; any other failure is false with it.
  Result<bool> allowed() const;
  // Writes the consent atomically unless a valid one exists (which keeps its time).
  Status approve() const;

 private:
  std::string path_;
  MachineFn machine_;
  const Clock* clock_;
};

// The store of the machine-wide folder, bound to machineConsentFingerprint.
dnsIPv6ConsentStore liveDNSIPv6ConsentStore();
// allowed() of the live store; an error counts as false.
bool dnsIPv6AutoEnableAllowed();

}  // namespace vk
