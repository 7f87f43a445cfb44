/*
 * Checks which error texts count as the TCP/IPv6 requirement and under what proxy status they are
 * dropped from a list.
 */
#include "systemdns/dns_ipv6_permission.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

const std::string kReconciliationText =
    "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS; автоматическое включение не разрешено";
const std::string kGatewayText = "VPN-шлюз 127.0.0.9 недоступен";

TEST(DNSIPv6PermissionTest, TheRequirementIsKnownByItsStart) {
  // The match tolerates leading blanks and another letter case, Cyrillic included, but no other
  // words in front: a text that opens with "ошибка:" stays an ordinary error.
  struct Case {
    const char* text;
    bool requirement;
  } cases[] = {
      {"TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS", true},
      {"  tcp/ipv6 ОТКЛЮЧЁН хотя бы на одном интерфейсе\u00a0", true},
      {"TCP/IPv6 включён на интерфейсах, используемых для DNS", false},
      {"ошибка: TCP/IPv6 отключён хотя бы на одном интерфейсе", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDNSIPv6PermissionRequirement(c.text), c.requirement) << c.text;
}

TEST(DNSIPv6PermissionTest, ASavedConsentHidesOnlyTheRequirement) {
  // One requirement and one unrelated error: with the consent in force only the gateway text is
  // left, while each blocking condition returns both in their order.
  const std::vector<std::string> errors{kReconciliationText, kGatewayText};
  struct Case {
    const char* name;
    DNSIPv6PermissionView proxy;
    std::vector<std::string> kept;
  } cases[] = {
      {"consent in force", {.autoEnableAllowed = true, .listenMode = "ipv6-not-ready"}, {kGatewayText}},
      {"no consent", {.autoEnableAllowed = false}, errors},
      {"the enabling failed", {.autoEnableAllowed = true, .listenMode = "ipv6-enable-failed"}, errors},
      {"a port conflict", {.autoEnableAllowed = true, .portConflict = true}, errors},
  };
  for (const Case& c : cases) EXPECT_EQ(errorsWithCurrentIPv6Permission(errors, c.proxy), c.kept) << c.name;
}

}  // namespace
}  // namespace vk
