#include "guiviews/framework/gui_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vk {
namespace {

// Chains start only when the test runs them, so a task can be "running" while the test makes
// further requests from inside it.
struct TasksFixture : ::testing::Test {
  GUITasks tasks{GUITaskHooks{
      .log = [this](const std::string& s) { log.push_back(s); },
      .setTasksLabel = [this](const std::string& s) { labels.push_back(s); },
      .setButtonsBusy = [this] { ++busyCalls; },
      .requestStatusRefresh = [this](bool probe) { refreshes.push_back(probe); },
      .startThread = [this](std::function<void()> body) { chains.push_back(std::move(body)); },
  }};
  void runChain(std::size_t i) {
    auto body = std::move(chains.at(i));
    body();
  }
  std::vector<std::string> log, labels;
  std::vector<std::function<void()>> chains;
  std::vector<bool> refreshes;
  int busyCalls = 0;
};

TEST_F(TasksFixture, ATaskKeyedByItsLabelIsRefusedWhileThatLabelRuns) {
  bool refused = false;
  ASSERT_TRUE(
      tasks.runTaskKey("", "Чтение журналов", [&] { refused = !tasks.runTaskKey("  ", "Чтение журналов", [] {}); }));
  EXPECT_EQ(labels.back(), "Выполняется: Чтение журналов");
  runChain(0);
  EXPECT_TRUE(refused);
  EXPECT_EQ(chains.size(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"== Задача начата: Чтение журналов ==", "Уже выполняется: Чтение журналов",
                                           "== Задача завершена: Чтение журналов =="}));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Уже выполняется: Чтение журналов"), labels.end());
  EXPECT_EQ(labels.back(), "Готово: Чтение журналов");
}

TEST_F(TasksFixture, ANewerRequestReplacesTheWaitingOneWhichNeverRuns) {
  std::vector<std::string> ran;
  std::vector<bool> accepted;
  tasks.runTaskKey("service-lifecycle", "A", [&] {
    ran.push_back("A");
    accepted.push_back(tasks.runTaskKey("service-lifecycle", "B", [&] { ran.push_back("B"); }));
    EXPECT_EQ(labels.back(), "В очереди: B · сейчас выполняется: A");
    accepted.push_back(tasks.runTaskKey("service-lifecycle", "C", [&] { ran.push_back("C"); }));
    EXPECT_EQ(labels.back(), "В очереди: C · сейчас выполняется: A");
  });
  runChain(0);
  EXPECT_EQ(accepted, (std::vector<bool>{true, true}));
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(chains.size(), 1u);
  EXPECT_EQ(labels.back(), "Готово: C");
  EXPECT_EQ(tasks.busyTasks(), 0);
}

TEST_F(TasksFixture, ARequestUnderAnotherKeyWithTheRunningLabelIsQueuedNotRefused) {
  std::vector<std::string> ran;
  tasks.runTaskKey("K", "A", [&] {
    ran.push_back("A1");
    EXPECT_TRUE(tasks.runTaskKey("K", "A", [&] { ran.push_back("A2"); }));
  });
  runChain(0);
  EXPECT_EQ(ran, (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(TasksFixture, CounterTextsFollowTheChainsDownToDone) {
  tasks.runTaskKey("x", "X", [] {});
  EXPECT_EQ(labels.back(), "Выполняется: X");
  tasks.runTaskKey("y", "Y", [] {});
  EXPECT_EQ(labels.back(), "Выполняется задач: 2 · Y");
  EXPECT_EQ(tasks.busyTasks(), 2);
  EXPECT_EQ(busyCalls, 2);
  runChain(1);
  EXPECT_EQ(labels.back(), "Выполняется задач: 1");
  EXPECT_TRUE(refreshes.empty());
  runChain(0);
  EXPECT_EQ(labels.back(), "Готово: X");
  EXPECT_EQ(refreshes, (std::vector<bool>{false}));
  EXPECT_EQ(tasks.busyTasks(), 0);
}

TEST_F(TasksFixture, APanicIsLoggedAndTheChainGoesOn) {
  bool nextRan = false;
  tasks.runTaskKey("k", "Сбой", [&] {
    tasks.runTaskKey("k", "Дальше", [&] { nextRan = true; });
    throw std::runtime_error("разрыв");
  });
  runChain(0);
  EXPECT_TRUE(nextRan);
  const std::vector<std::string> expected{"== Задача начата: Сбой ==",   "В очереди: Дальше · сейчас выполняется: Сбой",
                                          "PANIC в задаче Сбой: разрыв", "== Задача завершена: Сбой ==",
                                          "== Задача начата: Дальше ==", "== Задача завершена: Дальше =="};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(labels.back(), "Готово: Дальше");
}

TEST_F(TasksFixture, ANullFunctionIsRefusedWithoutAnyText) {
  EXPECT_FALSE(tasks.runTaskKey("k", "label", nullptr));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(labels.empty());
  EXPECT_TRUE(chains.empty());
}

TEST_F(TasksFixture, AKeyIsFreeAgainOnceItsChainEnded) {
  int runs = 0;
  tasks.runTaskKey("", "Проверка", [&] { ++runs; });
  runChain(0);
  EXPECT_TRUE(tasks.runTaskKey("", "Проверка", [&] { ++runs; }));
  runChain(1);
  EXPECT_EQ(runs, 2);
}

// A job the user did not ask for runs in the account but never holds the action buttons; a
// user action waiting behind it on its key does, and the buttons come back (a refresh) as soon
// as the last user action ends, even while the job goes on.
TEST_F(TasksFixture, BackgroundJobsNeverHoldTheButtons) {
  ASSERT_TRUE(tasks.runBackgroundTaskKey("domain-rules-online", "Повтор", "", [&](GUITaskYield&) {
    EXPECT_EQ(tasks.userActions(), 0);
    EXPECT_TRUE(tasks.runTaskKey("domain-rules-online", "Обновление", [] {}));
    EXPECT_EQ(tasks.userActions(), 1);
  }));
  EXPECT_EQ(labels.back(), "Выполняется: Повтор");
  EXPECT_EQ(tasks.busyTasks(), 1);
  EXPECT_EQ(tasks.userActions(), 0);
  EXPECT_EQ(busyCalls, 0);
  runChain(0);
  EXPECT_EQ(busyCalls, 1);
  EXPECT_EQ(tasks.userActions(), 0);
  EXPECT_EQ(labels.back(), "Готово: Обновление");
  EXPECT_EQ(refreshes, (std::vector<bool>{false}));

  refreshes.clear();
  tasks.runBackgroundTaskKey("domain-rules-online", "Повтор", "", [&](GUITaskYield&) {});
  tasks.runTaskKey("service-lifecycle", "Остановка", [] {});
  EXPECT_EQ(tasks.userActions(), 1);
  runChain(2);
  // The stop is done: the buttons are the user's again while the job still runs.
  EXPECT_EQ(tasks.userActions(), 0);
  EXPECT_EQ(refreshes, (std::vector<bool>{false}));
  EXPECT_EQ(tasks.busyTasks(), 1);
  runChain(1);
  EXPECT_EQ(refreshes, (std::vector<bool>{false, false}));
}

// A job yielding to a key gives way to the user actions of that key that start after it: it
// sees it has yielded, skips the steps it has not begun, and a step it is inside ends before
// the user action's work begins.
TEST(GUITasksYieldTest, AUserActionCancelsAJobOrWaitsForTheStepItIsIn) {
  GUITasks tasks(GUITaskHooks{});
  std::atomic<bool> stopRan{false};
  std::atomic<bool> stopRanDuringStep{true};
  std::atomic<bool> stepsSkipped{false};
  std::atomic<bool> done{false};
  // The parent that queues the job is a user action of the key itself: the job does not yield
  // to what was already running when it was asked for.
  ASSERT_TRUE(tasks.runTaskKey("service-lifecycle", "Запуск", [&] {
    tasks.runBackgroundTaskKey("domain-rules-online", "Повтор", "service-lifecycle", [&](GUITaskYield& yield) {
      EXPECT_FALSE(yield.yielded());
      yield.unlessYielded([&] {
        tasks.runTaskKey("service-lifecycle", "Остановка", [&] { stopRan = true; });
        // The stop has begun and waits for this step.
        while (!yield.yielded()) std::this_thread::yield();
        stopRanDuringStep = stopRan.load();
      });
      stepsSkipped = !yield.unlessYielded([] {}) && !yield.pause(std::chrono::hours(1));
      done = true;
    });
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!done || !stopRan || tasks.busyTasks() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stopRan);
  EXPECT_FALSE(stopRanDuringStep);
  EXPECT_TRUE(stepsSkipped);
  EXPECT_EQ(tasks.userActions(), 0);
}

// Chain threads that are started once and never destroyed: each takes the next chain body
// from a queue. Under wine, a thread that is created while others exit sometimes never begins,
// and one test starts hundreds of chains; the threads here are all running before any chain.
class ChainThreads {
 public:
  explicit ChainThreads(int count) {
    for (int i = 0; i < count; ++i) {
      std::thread([this] {
        for (;;) {
          std::function<void()> body;
          {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [this] { return !bodies_.empty(); });
            body = std::move(bodies_.front());
            bodies_.pop_front();
          }
          body();
        }
      }).detach();
    }
  }
  void start(std::function<void()> body) {
    {
      std::lock_guard lock(mu_);
      bodies_.push_back(std::move(body));
    }
    ready_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> bodies_;
};

// Real chain threads: requests from many threads on a few keys; every accepted request either
// runs or is replaced, and the counter returns to zero with one refresh per idle moment.
TEST(GUITasksThreadsTest, ConcurrentRequestsKeepOneChainPerKey) {
  // Never destroyed: a chain thread may still be returning from its last hook when the test
  // ends, and even after the process has begun to exit. The wait is only against a hang.
  static std::mutex& mu = *new std::mutex;
  static std::condition_variable& idle = *new std::condition_variable;
  static std::atomic<int>* running = new std::atomic<int>[3] { 0, 0, 0 };
  static std::atomic<bool>& overlap = *new std::atomic<bool>(false);
  static std::atomic<int>& refreshes = *new std::atomic<int>(0);
  // More threads than keys, so a chain never waits for a thread.
  static ChainThreads& threads = *new ChainThreads(6);
  static GUITasks& tasks =
      *new GUITasks(GUITaskHooks{.requestStatusRefresh =
                                     [](bool) {
                                       std::lock_guard guard(mu);
                                       refreshes.fetch_add(1);
                                       idle.notify_all();
                                     },
                                 .startThread = [](std::function<void()> body) { threads.start(std::move(body)); }});
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const int k = (t + i) % 3;
        tasks.runTaskKey("key" + std::to_string(k), "task", [k] {
          if (running[k].fetch_add(1) != 0) overlap = true;
          std::this_thread::yield();
          running[k].fetch_sub(1);
        });
      }
    });
  }
  for (auto& c : callers) c.join();
  std::unique_lock lock(mu);
  idle.wait_for(lock, std::chrono::seconds(120), [&] { return tasks.busyTasks() == 0 && refreshes.load() > 0; });
  EXPECT_EQ(tasks.busyTasks(), 0);
  EXPECT_FALSE(overlap.load());
}

}  // namespace
}  // namespace vk
