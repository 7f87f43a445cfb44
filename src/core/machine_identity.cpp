/*
 * Derives the consent identity as the hexadecimal SHA-256 of the label and the normalised GUID.
 * The computation takes its reader as a parameter; the process-wide form supplies the registry
 * reader and keeps the first outcome.
 */
#include "core/machine_identity.h"

#include <mutex>

#include "base/encoding.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/registry.h"

namespace vk {
namespace {
// Fixed for good: stored consents carry the identity made with it.
constexpr std::string_view kLabel = "vardelkin/machine-consent-identity:";
// Catches an edit that changes the length; one that keeps 35 characters would still compile.
static_assert(kLabel.size() == 35);
}  // namespace

Result<std::string> computeMachineConsentFingerprint(const std::function<Result<std::string>()>& readMachineGuid) {
  auto guid = readMachineGuid();
  if (!guid) return fail(guid.error());
  const std::string lowered = toLower(trimSpace(*guid));
  if (lowered.empty()) return fail("идентификатор компьютера не определён");
  const auto digest = platform::sha256(std::string(kLabel) + lowered);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> machineConsentFingerprint() {
  static std::once_flag once;
  static Result<std::string> result = fail("not computed");
  // Concurrent first callers wait here until the result is stored, so the later read needs no
  // lock.
  std::call_once(once, [] {
    result = computeMachineConsentFingerprint([] {
      return platform::readRegistryString(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                          "MachineGuid");
    });
  });
  return result;
}

}  // namespace vk
