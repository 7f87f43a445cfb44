#include "base/thread_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vk {
namespace {

// An owner as the callers hold one: the value under its writer's side, loads counted.
struct Owner {
  std::string value = "first";
  int loads = 0;
  ThreadCopies<std::string> copies;
  std::shared_ptr<const std::string> read() {
    return copies.read([this] {
      ++loads;
      return value;
    });
  }
  void set(std::string v) {
    value = std::move(v);
    copies.changed();
  }
};

TEST(ThreadCopies, AThreadLoadsOnceAndAgainOnlyAfterAChange) {
  Owner owner;
  const auto first = owner.read();
  EXPECT_EQ(*first, "first");
  EXPECT_EQ(owner.read(), first) << "an unchanged value is the same copy";
  EXPECT_EQ(owner.loads, 1);

  owner.set("second");
  EXPECT_EQ(*owner.read(), "second");
  EXPECT_EQ(owner.loads, 2);
  EXPECT_EQ(*first, "first") << "a holder of the old copy keeps it";
}

// Each thread has a copy of its own, so no count is shared between threads.
TEST(ThreadCopies, EachThreadHasItsOwnCopy) {
  Owner owner;
  const auto here = owner.read();
  std::shared_ptr<const std::string> there;
  std::thread([&] { there = owner.read(); }).join();
  ASSERT_TRUE(there);
  EXPECT_EQ(*there, "first");
  EXPECT_NE(there, here);
  EXPECT_EQ(owner.loads, 2);
}

// Owners never see each other's copies: not when a thread reads more owners than it keeps,
// and not when a new owner lives where a destroyed one did.
TEST(ThreadCopies, OwnersNeverShareCopies) {
  std::vector<std::unique_ptr<Owner>> owners;
  for (int i = 0; i < 6; ++i) {
    owners.push_back(std::make_unique<Owner>());
    owners.back()->value = "owner " + std::to_string(i);
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(*owners[i]->read(), "owner " + std::to_string(i));
  }

  std::optional<Owner> slot;
  slot.emplace();
  slot->set("old");
  EXPECT_EQ(*slot->read(), "old");
  slot.reset();
  slot.emplace();  // same address, same generation as the old one had
  slot->set("new");
  EXPECT_EQ(*slot->read(), "new");
}

// Readers on several threads while the writer replaces the value under its lock: a reader
// never sees a value go back, and every read after the last change gives the last value.
TEST(ThreadCopies, ReadersFollowAWriterWithoutGoingBack) {
  std::mutex mu;
  int value = 0;
  ThreadCopies<int> copies;
  auto read = [&] {
    return *copies.read([&] {
      std::lock_guard lock(mu);
      return value;
    });
  };
  constexpr int kLast = 2000;
  std::atomic<bool> wentBack{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int seen = 0;
      while (!done.load()) {
        const int now = read();
        if (now < seen) wentBack.store(true);
        seen = now;
      }
      if (read() != kLast) wentBack.store(true);
    });
  }
  for (int v = 1; v <= kLast; ++v) {
    std::lock_guard lock(mu);
    value = v;
    copies.changed();
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(wentBack.load());
  EXPECT_EQ(read(), kLast);
}

}  // namespace
}  // namespace vk
