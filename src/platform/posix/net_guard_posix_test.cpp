#include "platform/posix/net_guard_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/net_guard.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

const std::string kRefused = " is outside loopback; refused";

TEST(NetGuardPrivateNetworkTest, OnlyNamedAddressesInALoopbackOnlyNetworkPass) {
  const std::string setting = "192.0.2.53, 198.51.100.1,198.51.100.53 2001:db8::53";
  struct Case {
    const char* ip;
    std::optional<std::string> privateAddresses;
    bool onlyLoopback;
    bool probed;        // whether the interfaces had to be looked at
    std::string error;  // empty: passes
  } cases[] = {
      // Loopback passes whatever the setting and the network say.
      {"127.0.0.1", std::nullopt, false, false, ""},
      {"::1", "not an address", false, false, ""},
      // Without the setting, or not named by it, every other address is refused as before.
      {"192.0.2.53", std::nullopt, true, false, "winsim: destination 192.0.2.53" + kRefused},
      {"192.0.2.53", "", true, false, "winsim: destination 192.0.2.53" + kRefused},
      {"203.0.113.8", setting, true, false, "winsim: destination 203.0.113.8" + kRefused},
      {"192.0.2.54", setting, true, false, "winsim: destination 192.0.2.54" + kRefused},
      {"not-an-ip", setting, true, false, "winsim: destination not-an-ip" + kRefused},
      // Named, in a network with nothing but loopback: passes, in either spelling.
      {"192.0.2.53", setting, true, true, ""},
      {"198.51.100.53", setting, true, true, ""},
      {"::ffff:198.51.100.1", setting, true, true, ""},
      {"2001:db8:0::53", setting, true, true, ""},
      // Named, but an interface could carry the packet off the machine.
      {"192.0.2.53", setting, false, true,
       "winsim: destination 192.0.2.53" + kRefused + " (" + kPrivateAddressesEnv +
           " names it, but this process's network has an interface other than loopback)"},
      // A setting that is no bounded list of addresses names nothing.
      {"192.0.2.53", "192.0.2.53,example.org", true, false,
       "winsim: destination 192.0.2.53" + kRefused + " (" + kPrivateAddressesEnv +
           " is not a list of at most 16 addresses)"},
      {"192.0.2.53",
       "192.0.2.53" + std::string(16, ',') +
           " 192.0.2.1 192.0.2.2 192.0.2.3 192.0.2.4 192.0.2.5 "
           "192.0.2.6 192.0.2.7 192.0.2.8 192.0.2.9 192.0.2.10 192.0.2.11 192.0.2.12 192.0.2.13 192.0.2.14 "
           "192.0.2.15 192.0.2.16",
       true, false,
       "winsim: destination 192.0.2.53" + kRefused + " (" + kPrivateAddressesEnv +
           " is not a list of at most 16 addresses)"},
      {"192.0.2.53", "192.0.2.53" + std::string(1100, ' '), true, false,
       "winsim: destination 192.0.2.53" + kRefused + " (" + kPrivateAddressesEnv +
           " is not a list of at most 16 addresses)"},
  };
  for (const Case& c : cases) {
    bool probed = false;
    const Status st = outboundVerdict(
        c.ip, c.privateAddresses ? std::optional<std::string_view>(*c.privateAddresses) : std::nullopt, [&] {
          probed = true;
          return c.onlyLoopback;
        });
    const std::string label = std::string(c.ip) + " / " + c.privateAddresses.value_or("(unset)");
    EXPECT_EQ(probed, c.probed) << label;
    if (c.error.empty()) {
      EXPECT_TRUE(st) << label << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << label;
      EXPECT_EQ(st.error().message(), c.error) << label;
    }
  }
}

// A network namespace of one thread's own (root only): it sees loopback alone until a tun
// device is made in it, and loses that device's interface when the device is closed. The real
// guard follows: a named address passes only while loopback is all there is. No packet is sent.
TEST(NetGuardPrivateNetworkTest, TheRealGuardFollowsTheInterfacesOfTheCallersNetwork) {
  vk::testing::ScopedEnv named(kPrivateAddressesEnv, "192.0.2.53");
  bool entered = false, alone = false, passedAlone = false, tunMade = false, seenTun = false, refusedWithTun = false,
       aloneAgain = false;
  std::string refusal;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    entered = true;
    alone = networkHasOnlyLoopback();
    passedAlone = static_cast<bool>(checkOutboundDestination("192.0.2.53"));
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, "vkguard0", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    tunMade = tun >= 0 && ::ioctl(tun, TUNSETIFF, &request) == 0;
    if (tunMade) {
      seenTun = !networkHasOnlyLoopback();
      const Status st = checkOutboundDestination("192.0.2.53");
      refusedWithTun = !st;
      if (!st) refusal = st.error().message();
    }
    if (tun >= 0) ::close(tun);
    aloneAgain = networkHasOnlyLoopback();
  }).join();
  if (!entered) GTEST_SKIP() << "no network namespace of our own (not root)";
  EXPECT_TRUE(alone);
  EXPECT_TRUE(passedAlone);
  EXPECT_FALSE(checkOutboundDestination("192.0.2.54")) << "an address the setting does not name";
  if (!tunMade) GTEST_SKIP() << "no tun device here to add an interface";
  EXPECT_TRUE(seenTun);
  EXPECT_TRUE(refusedWithTun);
  EXPECT_NE(refusal.find("has an interface other than loopback"), std::string::npos) << refusal;
  EXPECT_TRUE(aloneAgain);
}

}  // namespace
}  // namespace vk::platform
