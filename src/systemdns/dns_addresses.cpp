/*
 * Reads, classifies and formats DNS server addresses. IPv4 and IPv6 share one 16-byte form, with
 * IPv4 stored as an IPv4-mapped address, so the class checks look at the last four bytes when v4
 * is set and at the whole address otherwise. The family check builds on the address parser, and
 * the splitting of configured server lists builds on the family check.
 */
#include "systemdns/dns_addresses.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/text.h"

namespace vk {
namespace {

bool mapped(const IPv6Bytes& b) {
  return std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff &&
         b[11] == 0xff;
}

bool allZero(const IPv6Bytes& b, std::size_t from) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), [](std::uint8_t x) { return x == 0; });
}

}  // namespace

bool DNSAddress::isLoopback() const {
  if (v4) return bytes[12] == 127;
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t x) { return x == 0; }) && bytes[15] == 1;
}

bool DNSAddress::isUnspecified() const {
  if (v4) return bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0;
  return allZero(bytes, 0);
}

// The mask keeps the upper four bits, so first octets 224 to 239 match for IPv4.
bool DNSAddress::isMulticast() const { return v4 ? (bytes[12] & 0xf0) == 0xe0 : bytes[0] == 0xff; }

// The second byte is compared by its top two bits only, so fe80 to febf match.
bool DNSAddress::isLinkLocal() const { return !v4 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }

// Without a "%" the search gives npos, and substr then returns the whole text.
std::string_view dnsAddressWithoutZone(std::string_view text) { return text.substr(0, text.find('%')); }

std::optional<DNSAddress> dnsAddressIP(std::string_view text) {
  text = trimSpace(text);
  if (const auto pct = text.rfind('%'); pct != std::string_view::npos) text = text.substr(0, pct);
  DNSAddress out;
  if (auto v4 = parseIPv4(text)) {
    out.v4 = true;
    out.bytes[10] = out.bytes[11] = 0xff;
    std::copy(v4->begin(), v4->end(), out.bytes.begin() + 12);
    return out;
  }
  if (auto v6 = parseIPv6(text)) {
    out.bytes = *v6;
    // Marks the mapped form as IPv4, so both spellings of one address get equal bytes and the same
    // family.
    out.v4 = mapped(*v6);
    return out;
  }
  return std::nullopt;
}

int dnsAddressFamily(std::string_view text) {
  const auto ip = dnsAddressIP(text);
  if (!ip) return 0;
  return ip->v4 ? kFamilyIPv4 : kFamilyIPv6;
}

Result<std::vector<std::string>> parseConfiguredDNSServers(std::string_view value, int family) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&]() -> Status {
    if (cur.empty()) return {};
    if (dnsAddressFamily(cur) != family) {
      return fail(sformat("неизвестный адрес DNS %q в конфигурации интерфейса", cur));
    }
    out.push_back(cur);
    cur.clear();
    return {};
  };
  for (char c : value) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') {
      if (auto st = flush(); !st) return fail(st.error());
    } else {
      cur += c;
    }
  }
  // The last piece has no separator after it and must be ended here.
  if (auto st = flush(); !st) return fail(st.error());
  return out;
}

bool isWindowsIPv6DNSPlaceholder(std::string_view text) {
  const std::string t = toLower(trimSpace(text));
  return t == "fec0:0:0:ffff::1" || t == "fec0:0:0:ffff::2" || t == "fec0:0:0:ffff::3";
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string t(trimSpace(item));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::string formatIPv6(const IPv6Bytes& b) {
  if (mapped(b)) return formatIPv4({b[12], b[13], b[14], b[15]});
  std::uint16_t groups[8];
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Only a strictly longer run replaces the best one, so the first of two equal runs wins:
    // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0", not shortened.
  if (bestLen < 2) bestStart = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // One less than the run, because the loop's own step adds the last group.
      i += bestLen - 1;
      continue;
    }
    // After "::" no further colon may be added.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace vk
