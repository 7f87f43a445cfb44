#include "platform/posix/net_guard_posix.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/net_guard.h"

namespace vk::platform {
namespace {

// An address as 16 bytes (IPv4 as IPv4-mapped IPv6), so both spellings of one address compare
// equal; nullopt for text that is no address literal.
std::optional<std::array<unsigned char, 16>> addressBytes(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4.s_addr, 4);
    return out;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), v6.s6_addr, 16);
    return out;
  }
  return std::nullopt;
}

bool isLoopback(const std::array<unsigned char, 16>& a) {
  static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr unsigned char v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.data(), v6Loopback, 16) == 0 || (std::memcmp(a.data(), mappedPrefix, 12) == 0 && a[12] == 127);
}

// Whether the setting names the address; an error when the setting is no bounded list of
// address literals (separated by commas or spaces).
Result<bool> settingNames(std::string_view setting, const std::array<unsigned char, 16>& address) {
  const auto malformed = [] {
    return fail(std::string(kPrivateAddressesEnv) + " is not a list of at most " +
                std::to_string(kMaxPrivateAddresses) + " addresses");
  };
  if (setting.size() > kMaxPrivateAddressesText) return malformed();
  std::vector<std::string> entries;
  std::string entry;
  for (const char c : std::string(setting) + " ") {
    if (c != ',' && c != ' ') {
      entry += c;
    } else if (!entry.empty()) {
      entries.push_back(std::move(entry));
      entry.clear();
    }
  }
  if (entries.size() > kMaxPrivateAddresses) return malformed();
  bool named = false;
  for (const std::string& e : entries) {
    const auto bytes = addressBytes(e);
    if (!bytes) return malformed();
    named = named || *bytes == address;
  }
  return named;
}

}  // namespace

Status outboundVerdict(std::string_view ip, std::optional<std::string_view> privateAddresses,
                       const std::function<bool()>& onlyLoopback) {
  const std::string text(ip);
  const auto address = addressBytes(text);
  if (address && isLoopback(*address)) return {};
  const std::string refused = "winsim: destination " + text + " is outside loopback; refused";
  if (!address || !privateAddresses || privateAddresses->empty()) return fail(refused);
  const Result<bool> named = settingNames(*privateAddresses, *address);
  if (!named) return fail(refused + " (" + named.error().message() + ")");
  if (!*named) return fail(refused);
  if (!onlyLoopback()) {
    return fail(refused + " (" + kPrivateAddressesEnv +
                " names it, but this process's network has an interface other than loopback)");
  }
  return {};
}

bool networkHasOnlyLoopback() {
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) return false;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool only = probe >= 0;
  for (const struct if_nameindex* n = names; only && n->if_index != 0; ++n) {
    ifreq request{};
    std::strncpy(request.ifr_name, n->if_name, IFNAMSIZ - 1);
    only = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0;
  }
  if (probe >= 0) ::close(probe);
  ::if_freenameindex(names);
  return only;
}

// The interface lists are read again for every destination the setting names, so an interface
// added to the namespace later ends the exception at once. Loopback destinations, the only ones
// of every test and benchmark, never pay for it.
Status checkOutboundDestination(std::string_view ip) {
  const std::optional<std::string> setting = getEnv(kPrivateAddressesEnv);
  return outboundVerdict(ip, setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                         networkHasOnlyLoopback);
}

}  // namespace vk::platform
