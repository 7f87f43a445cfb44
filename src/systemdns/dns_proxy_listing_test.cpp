#include "systemdns/dns_proxy_listing.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

DNSBackupItem record(const std::string& alias, std::int64_t family, std::vector<std::string> servers) {
  DNSBackupItem item;
  item.InterfaceIndex = alias == "Ethernet" ? 7 : 9;
  item.InterfaceAlias = alias;
  item.AddressFamily = family;
  item.ServerAddresses = std::move(servers);
  return item;
}

// Every caller gets one answer: a reading that fails cannot rule the proxy out, and the adapters
// that list it are named once each, in Windows's order.
TEST(WindowsDNSOnProxyTest, AFailedReadingMayStillListTheProxy) {
  const WindowsDNSOnProxy unread = windowsDNSOnProxyOf(vk::fail("GetAdaptersAddresses: access denied"));
  EXPECT_TRUE(unread.unread);
  EXPECT_TRUE(unread.mayList());
  EXPECT_TRUE(unread.adapters.empty());

  const WindowsDNSOnProxy listed = windowsDNSOnProxyOf(std::vector<DNSBackupItem>{
      record("Ethernet", 2, {"127.0.0.1"}), record("Ethernet", 23, {"::1"}), record("VPN", 2, {"192.0.2.7"})});
  EXPECT_FALSE(listed.unread);
  EXPECT_TRUE(listed.mayList());
  EXPECT_EQ(listed.adapters, std::vector<std::string>{"Ethernet"});

  const WindowsDNSOnProxy free = windowsDNSOnProxyOf(std::vector<DNSBackupItem>{record("Ethernet", 2, {"192.0.2.7"})});
  EXPECT_FALSE(free.mayList());
}

}  // namespace
}  // namespace vk
