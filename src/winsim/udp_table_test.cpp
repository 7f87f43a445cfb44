// The UDP owner table as the posix backend hands it out: the simulated rows and this
// process's own bound sockets.
#include "winsim/udp_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include "platform/udp_table.h"
#include "support/machine_fixture.h"

namespace vk::winsim {
namespace {

class UDPTableTest : public MachineTest {};

// Follows the two-step protocol: a call with a null buffer sets the size, and the second call
// fills a buffer of exactly that size.
std::vector<std::uint8_t> fetch(int family) {
  std::uint32_t size = 0;
  platform::extendedUDPTableOwnerPID(family, nullptr, size);
  std::vector<std::uint8_t> buffer(size);
  EXPECT_EQ(platform::extendedUDPTableOwnerPID(family, buffer.data(), size), 0u);
  return buffer;
}

TEST_F(UDPTableTest, TheImageHoldsTheRowsOfItsFamily) {
  const Machine machine = openMachine();
  ASSERT_TRUE(setSimUDPRows(machine, {{"0.0.0.0", 53, 2880}, {"::", 53, 2880, 3}, {"127.0.0.1", 5353, 9}}));
  const std::vector<std::uint8_t> v4 = fetch(2);
  ASSERT_EQ(v4.size(), 4u + 2 * 12);
  EXPECT_EQ(v4[0], 2);
  // The first row starts after the 4-byte count: address at 4 to 7, port at 8 to 11, pid from 12.
  EXPECT_EQ(v4[8], 0);  // port 53 in network order
  EXPECT_EQ(v4[9], 53);
  EXPECT_EQ(v4[12], 2880 & 0xFF);
  const std::vector<std::uint8_t> v6 = fetch(23);
  ASSERT_EQ(v6.size(), 4u + 28);
  // An IPv6 row has its address at 4 to 19, so the scope id starts at 20 and the port at 24.
  EXPECT_EQ(v6[20], 3);  // scope id
  EXPECT_EQ(v6[25], 53);
}

TEST_F(UDPTableTest, ThisProcesssOwnSocketIsListed) {
  const Machine machine = openMachine();
  boost::asio::io_context io;
  // Port 0 lets the system choose a free one, read back below. The socket must stay open until the
  // table is fetched.
  boost::asio::ip::udp::socket socket(io,
                                      boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = socket.local_endpoint().port();
  const std::vector<std::uint8_t> v4 = fetch(2);
  bool found = false;
  for (std::size_t at = 4; at + 12 <= v4.size(); at += 12) {
    const auto p = static_cast<std::uint16_t>((v4[at + 4] << 8) | v4[at + 5]);
    // The top byte is widened to unsigned first, because shifting it by 24 as an int could reach
    // the sign bit.
    const std::uint32_t pid = v4[at + 8] | (v4[at + 9] << 8) | (v4[at + 10] << 16) | (std::uint32_t{v4[at + 11]} << 24);
    found = found || (p == port && v4[at] == 127 && pid == static_cast<std::uint32_t>(::getpid()));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vk::winsim
