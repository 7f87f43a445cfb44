/*
 * Runs the event and the session number lookup against a throwaway machine directory that the
 * fixture names in VARDELKIN_WINSIM.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/session_objects.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

struct PosixSessionFixture : ::testing::Test {
  // Declared before the variable that takes its path, so the directory exists first and outlives
  // it.
  testing::TempDir machine;
  testing::ScopedEnv winsim{"VARDELKIN_WINSIM", machine.path()};
};

TEST_F(PosixSessionFixture, ClosingTheEventEndsAWaitInProgress) {
  auto& objects = systemSessionObjects();
  auto event = objects.createEvent("Local\\CloseTest");
  ASSERT_TRUE(event);
  // The wait has no time limit, so it needs a thread of its own.
  auto waiter = std::async(std::launch::async, [&] { return objects.waitEvent(*event); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  objects.closeEvent(*event);
  EXPECT_NE(waiter.get(), kWaitObject0);
}

TEST_F(PosixSessionFixture, TheSessionIDComesFromTheSimulatedMachine) {
  EXPECT_EQ(currentWindowsSessionID(), 1u);
  testing::writeFile(machine.file("machine.json"), R"({"administrator": false, "session_id": 3})");
  EXPECT_EQ(currentWindowsSessionID(), 3u);
  // A negative number is not stored as unsigned, so the lookup answers 0, not the default 1.
  testing::writeFile(machine.file("machine.json"), R"({"session_id": -2})");
  EXPECT_EQ(currentWindowsSessionID(), 0u);
}

}  // namespace
}  // namespace vk::platform
