// Address texts as Go's net.ParseIP reads them: dotted IPv4 without leading zeros, and IPv6 in
// any notation (with an embedded dotted IPv4 tail), no zones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vk {

using IPv4Bytes = std::array<std::uint8_t, 4>;
using IPv6Bytes = std::array<std::uint8_t, 16>;

std::optional<IPv4Bytes> parseIPv4(std::string_view text);
std::optional<IPv6Bytes> parseIPv6(std::string_view text);

// The IPv4 address a text stands for: dotted IPv4, or an IPv6 text in ::ffff:0:0/96.
std::optional<IPv4Bytes> parseIPv4OrMapped(std::string_view text);

std::string formatIPv4(const IPv4Bytes& ip);

// True for an IPv4 address (dotted, or IPv4-mapped IPv6) outside the private, loopback,
// link-local, "this network", multicast and reserved ranges. Every other text is false.
bool isRoutablePublicIPv4(std::string_view address);

}  // namespace vk
