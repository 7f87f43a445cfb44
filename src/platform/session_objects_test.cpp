#include "platform/session_objects.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "support/temp_dir.h"

namespace vk::platform {
namespace {

// Ownership of a Windows mutex belongs to a thread, so every wait for the other handle runs on
// a thread of its own.
struct SessionObjectsFixture : ::testing::Test {
  testing::TempDir machine;
  testing::ScopedEnv winsim{"VARDELKIN_WINSIM", machine.path()};
  SessionObjects& objects = systemSessionObjects();
  std::string name = "Local\\VardelkinTest_" + std::to_string(std::random_device{}());
};

TEST_F(SessionObjectsFixture, TheFirstCreatorOwnsTheMutexAndTheSecondGetsItOnRelease) {
  auto first = objects.createMutex(name);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->alreadyExists);

  std::promise<void> tried, released;
  auto releasedSignal = released.get_future().share();
  auto second = std::async(std::launch::async, [&] {
    auto other = objects.createMutex(name);
    EXPECT_TRUE(other && other->alreadyExists);
    if (!other) {
      tried.set_value();
      return std::pair<std::uint32_t, std::uint32_t>{kWaitFailed, kWaitFailed};
    }
    const std::uint32_t busy = objects.waitMutex(other->handle, 0);
    tried.set_value();
    releasedSignal.wait();
    const std::uint32_t after = objects.waitMutex(other->handle, 5000);
    objects.releaseMutex(other->handle);
    return std::pair{busy, after};
  });
  // Released only after the other thread found it taken.
  tried.get_future().wait();
  objects.releaseMutex(first->handle);
  released.set_value();
  const auto [busy, after] = second.get();
  EXPECT_EQ(busy, kWaitTimeout);
  EXPECT_EQ(after, kWaitObject0);

  // Nobody holds it now: a new creator owns it at once.
  auto third = objects.createMutex(name);
  ASSERT_TRUE(third);
  objects.releaseMutex(third->handle);
}

TEST_F(SessionObjectsFixture, ASignalReachesTheEventsWaiter) {
  auto event = objects.createEvent(name + "_event");
  ASSERT_TRUE(event) << event.error().message();
  auto waiter = std::async(std::launch::async, [&] { return objects.waitEvent(*event); });
  EXPECT_TRUE(objects.signalEvent(name + "_event"));
  EXPECT_EQ(waiter.get(), kWaitObject0);
  objects.closeEvent(*event);
  EXPECT_FALSE(objects.signalEvent(name + "_event"));
  EXPECT_FALSE(objects.signalEvent(name + "_never_made"));
}

}  // namespace
}  // namespace vk::platform
