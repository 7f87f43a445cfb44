/*
 * Finds which processes hold UDP port 53 and which of them stand in the way of the proxy. One
 * reader merges the IPv4 and IPv6 tables, the two conflict lists filter its result, and the key
 * turns a list into text for comparison. The system call can be replaced through a parameter.
 */
#include "systemdns/dns_port_bindings.h"

#include <algorithm>
#include <set>

#include "base/address_family.h"
#include "base/text.h"
#include "platform/udp_table.h"

namespace vk {
namespace {

// The tables of a busy machine stay far below this; a larger claim is not believed.
constexpr std::uint32_t kMaxUDPTableBytes = 16u << 20;

// Asks for the size with a null buffer first, then fetches the table. Any failure gives an empty
// list, which looks the same as no bindings.
std::vector<UDPOwnerRow> readFamily(int family, const UDPTableCallFn& call) {
  std::uint32_t size = 0;
  call(family, nullptr, size);
  if (size == 0 || size > kMaxUDPTableBytes) return {};
  std::vector<std::uint8_t> buffer(size);
  if (call(family, buffer.data(), size) != 0 || size < 4) return {};
  // The second call may report another size; the buffer is cut to it but never grown beyond what
  // was allocated.
  buffer.resize(std::min<std::size_t>(size, buffer.size()));
  return parseUDPOwnerTable(family, buffer);
}

std::string normalized(std::string_view address) { return toLower(trimSpace(address)); }

}  // namespace

std::vector<DNSPortBinding> readDNSPort53Bindings(std::int64_t proxyPID, const UDPTableCallFn& callIn) {
  const UDPTableCallFn call = callIn ? callIn : UDPTableCallFn(platform::extendedUDPTableOwnerPID);
  std::vector<DNSPortBinding> out;
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (int family : {kAFInet, kAFInet6}) {
    for (UDPOwnerRow& row : readFamily(family, call)) {
      // The port is tested first, so rows for other ports never enter the set of seen pairs.
      if (row.port != 53 || !seen.insert({row.address, row.pid}).second) continue;
      out.push_back({std::move(row.address), 53, row.pid, row.pid == proxyPID});
    }
  }
  std::sort(out.begin(), out.end(), [](const DNSPortBinding& a, const DNSPortBinding& b) {
    return a.PID != b.PID ? a.PID < b.PID : a.Address < b.Address;
  });
  return out;
}

bool isDNSPortBindingConflict(std::string_view address, std::int64_t ownerPID, std::int64_t proxyPID) {
  if (ownerPID <= 0 || ownerPID == proxyPID) return false;
  const std::string a = normalized(address);
  // A wildcard address covers loopback as well; port 53 on another specific address is no
  // conflict.
  return a == "0.0.0.0" || a == "127.0.0.1" || a == "::" || a == "::1";
}

std::vector<DNSPortBinding> dnsPortConflictBindingsForAddress(std::int64_t proxyPID, std::string_view listenAddress,
                                                              const UDPTableCallFn& call) {
  // Anything other than "::1", even empty text, is treated as IPv4.
  const bool v6 = normalized(listenAddress) == "::1";
  std::vector<DNSPortBinding> out;
  for (DNSPortBinding& b : readDNSPort53Bindings(proxyPID, call)) {
    if (b.PID <= 0 || b.PID == proxyPID) continue;
    const std::string a = normalized(b.Address);
    if (v6 ? (a == "::" || a == "::1") : (a == "0.0.0.0" || a == "127.0.0.1")) out.push_back(std::move(b));
  }
  return out;
}

std::vector<DNSPortBinding> dnsPortConflictBindings(std::int64_t proxyPID, const UDPTableCallFn& call) {
  std::vector<DNSPortBinding> out;
  for (DNSPortBinding& b : readDNSPort53Bindings(proxyPID, call)) {
    if (isDNSPortBindingConflict(b.Address, b.PID, proxyPID)) out.push_back(std::move(b));
  }
  return out;
}

std::string dnsConflictBindingKey(const std::vector<DNSPortBinding>& bindings) {
  std::vector<std::string> texts;
  for (const DNSPortBinding& b : bindings) {
    const std::string host = b.Address.contains(':') ? "[" + b.Address + "]" : b.Address;
    texts.push_back(host + ":53 PID=" + std::to_string(b.PID));
  }
  // Sorting makes the key independent of list order. An entry reads like "[::1]:53 PID=4".
  std::sort(texts.begin(), texts.end());
  return join(texts, ", ");
}

}  // namespace vk
