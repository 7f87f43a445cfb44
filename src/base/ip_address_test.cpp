/*
 * Runs the address parsers and the dotted output over tables of accepted and refused texts.
 * Accepted IPv4 results are compared after formatting, so parser and formatter are checked as a
 * pair. For plain IPv6 only acceptance is tested, not the bytes.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(IPAddress, IPv4OrMapped) {
  struct Case {
    const char* text;
    const char* dotted;  // null: not an IPv4 address
  };
  // The hexadecimal rows name IPv4 addresses too: 101:101 is the bytes 01 01 01 01, and 7f00:0035
  // ends in 0x35, which is 53.
  const Case cases[] = {
      {"1.1.1.1", "1.1.1.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"01.1.1.1", nullptr},
      {"1.1.1", nullptr},
      {"1.1.1.1.", nullptr},
      {"256.1.1.1", nullptr},
      {"1.1.1.1 ", nullptr},
      {"1111.1.1.1", nullptr},
      {"dns.google", nullptr},
      {"", nullptr},
      {"::ffff:1.1.1.1", "1.1.1.1"},
      {"::FFFF:1.1.1.1", "1.1.1.1"},
      {"::ffff:101:101", "1.1.1.1"},
      {"0:0:0:0:0:ffff:1.1.1.1", "1.1.1.1"},
      {"0000:0000:0000:0000:0000:ffff:7f00:0035", "127.0.0.53"},
      {"::ffff:01.1.1.1", nullptr},
      {"::1", nullptr},
      {"2001:db8::1", nullptr},
      {"::ffff:1.1.1.1%eth0", nullptr},
      {":::ffff:1.1.1.1", nullptr},
      {"::ffff::1.1.1.1", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ip = parseIPv4OrMapped(c.text);
    if (c.dotted == nullptr) {
      EXPECT_FALSE(ip.has_value());
    } else {
      // Must stop the test on failure, as the next line dereferences ip.
      ASSERT_TRUE(ip.has_value());
      EXPECT_EQ(formatIPv4(*ip), c.dotted);
    }
  }
}

TEST(IPAddress, FormatsEveryDigitCount) {
  // The rows mix numbers of one, two and three digits in different positions.
  const std::vector<std::pair<IPv4Bytes, std::string>> cases = {
      {{0, 0, 0, 0}, "0.0.0.0"},         {{255, 255, 255, 255}, "255.255.255.255"},
      {{1, 10, 100, 9}, "1.10.100.9"},   {{192, 168, 100, 7}, "192.168.100.7"},
      {{10, 0, 99, 200}, "10.0.99.200"},
  };
  for (const auto& [ip, text] : cases) EXPECT_EQ(formatIPv4(ip), text);
}

TEST(IPAddress, IPv6Forms) {
  const char* valid[] = {"::", "::1", "1::", "fe80::1:2", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4"};
  for (const char* t : valid) EXPECT_TRUE(parseIPv6(t).has_value()) << t;
  // The last text already has eight groups, which leaves none for "::" to stand for; the
  // seven-group text has no "::" to fill the gap.
  const char* invalid[] = {"", ":", "1:", ":1", "1:2:3:4:5:6:7", "12345::", "1::2::3", "g::", "1:2:3:4:5:6:7:8::"};
  for (const char* t : invalid) EXPECT_FALSE(parseIPv6(t).has_value()) << t;
}

}  // namespace
}  // namespace vk
