// The real process snapshot and TCP table calls, on the machine the test runs on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/processes.h"
#include "platform/session.h"

namespace vk::platform {
namespace {

TEST(ProcessesWin32Test, SnapshotHoldsThisProcessWithItsImage) {
  auto snapshot = snapshotProcesses();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::uint32_t self = currentProcessId();
  auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const auto& e) { return e.pid == self; });
  ASSERT_NE(it, snapshot->end());
  EXPECT_FALSE(it->exeName.empty());
  const std::string path = processImagePath(self);
  ASSERT_FALSE(path.empty());
  // The snapshot holds just the file name and processImagePath the whole path, so the one must end
  // with the other.
  EXPECT_TRUE(path.ends_with(it->exeName)) << path << " " << it->exeName;
  // No process is expected under so high an id, which checks the empty result for a failed open.
  EXPECT_EQ(processImagePath(0xFFFFFFF0u), "");
  EXPECT_FALSE(currentDirectory().empty());
}

TEST(ProcessesWin32Test, TableSizeQueryThenFill) {
  std::uint32_t size = 0;
  const std::uint32_t code = extendedTCPTableOwnerPID(nullptr, size);
  ASSERT_TRUE(code == kErrorInsufficientBuffer || code == 0) << code;
  ASSERT_GE(size, 4u);
  // Connections can appear between the two calls; the spare 4096 bytes leave room for about 170
  // more rows.
  std::vector<std::uint8_t> buffer(size + 4096);
  std::uint32_t filled = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(extendedTCPTableOwnerPID(buffer.data(), filled), 0u);
  // The table starts with its row count, least significant byte first.
  const std::uint32_t count = std::uint32_t{buffer[0]} | (std::uint32_t{buffer[1]} << 8) |
                              (std::uint32_t{buffer[2]} << 16) | (std::uint32_t{buffer[3]} << 24);
  // A row is six 4-byte fields, 24 bytes, so 10 rows need 4 + 240 = 244 bytes.
  EXPECT_LE(4 + std::size_t{count} * 24, buffer.size());
}

}  // namespace
}  // namespace vk::platform
