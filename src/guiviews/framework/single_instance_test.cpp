/*
 * Runs SingleInstanceGuard against scripted session objects, so no real mutex or event is made.
 * FakeObjects answers from its fields and logs calls as strings, while GuardRun collects what
 * comes out of the hooks: boxes, output lines and listener threads. The tests set the fields
 * first, then acquire, then compare the logs. They declare the objects before the run and the run
 * before the guard, so destruction goes the other way and threads are joined while the objects
 * still exist.
 */
#include "guiviews/framework/single_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vk {
namespace {

using namespace platform;

// Scripted objects that record every call.
struct FakeObjects final : SessionObjects {
  // When set, createMutex still logs its call and then fails with this error.
  std::optional<Error> createError;
  bool exists = false;
  // The answer to a waitMutex call whatever its time; the default stands for a mutex that another
  // copy keeps.
  std::uint32_t waitResult = kWaitTimeout;
  bool eventFails = false;
  bool signalWorks = true;
  // Results for waitEvent, handed out from the front. An empty queue gives kWaitFailed, which ends
  // the listener's loop, so its thread can be joined.
  std::deque<std::uint32_t> eventWaits;
  std::vector<std::string> calls;

  Result<CreatedMutex> createMutex(const std::string& name) override {
    calls.push_back("createMutex " + name);
    if (createError) return fail(*createError);
    // The mutex handle is 11 and the event handle 22, so a logged call shows which object it was
    // given.
    return CreatedMutex{11, exists};
  }
  std::uint32_t waitMutex(ObjectHandle h, std::uint32_t ms) override {
    calls.push_back("waitMutex " + std::to_string(h) + " " + std::to_string(ms));
    return waitResult;
  }
  void releaseMutex(ObjectHandle h) override { calls.push_back("releaseMutex " + std::to_string(h)); }
  void closeMutex(ObjectHandle h) override { calls.push_back("closeMutex " + std::to_string(h)); }
  Result<ObjectHandle> createEvent(const std::string& name) override {
    calls.push_back("createEvent " + name);
    if (eventFails) return fail("Access is denied.");
    return ObjectHandle{22};
  }
  bool signalEvent(const std::string& name) override {
    calls.push_back("signalEvent " + name);
    return signalWorks;
  }
  // Leaves no entry in calls: it runs on the listener's thread, and calls has no lock against the
  // test's thread.
  std::uint32_t waitEvent(ObjectHandle) override {
    if (eventWaits.empty()) return kWaitFailed;
    const std::uint32_t r = eventWaits.front();
    eventWaits.pop_front();
    return r;
  }
  void closeEvent(ObjectHandle h) override { calls.push_back("closeEvent " + std::to_string(h)); }
};

struct Box {
  std::string text;
  MessageIcon icon;
  // Lets EXPECT_EQ compare whole vectors of boxes, so an extra box fails as well as a wrong text
  // or icon.
  friend bool operator==(const Box&, const Box&) = default;
};

// Records the guard's hooks. The lambdas capture this, so a run must stay in place and outlive the
// guard that uses them.
struct GuardRun {
  std::vector<Box> boxes;
  std::vector<std::string> out;
  std::vector<std::thread> threads;
  SingleInstanceHooks hooks() {
    return {.messageBox =
                [this](const std::string& t, MessageIcon i) {
                  boxes.push_back({t, i});
                },
            .writeStdout = [this](const std::string& l) { out.push_back(l); },
            .startThread = [this](std::function<void()> body) { threads.emplace_back(std::move(body)); }};
  }
  // Destroying a std::thread that is still joinable ends the program, so the threads are joined
  // first.
  ~GuardRun() {
    for (auto& t : threads) t.join();
  }
};

TEST(SingleInstanceGuardTest, DecidesWhetherThisCopyRunsTheGUI) {
  const std::string existing = "single-instance: existing GUI mutex, elevatedReplacement=false waitMs=0\n";
  const std::string replacing = "single-instance: existing GUI mutex, elevatedReplacement=true waitMs=15000\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool exists;
    std::uint32_t wait;
    bool signalWorks;
    bool acquired;
    std::vector<Box> boxes;
    std::vector<std::string> out;
  };
  // The wait result counts only where exists is true: the first copy acquires although its wait
  // would time out, and writes no line. The tray case sets signalWorks to false, so going on to
  // the signal would show a box; its argument also shows that surrounding spaces and letter case
  // do not matter. The blank pending action trims to nothing, so its line says false and 0 ms.
  const Case cases[] = {
      {"first copy", {}, false, kWaitTimeout, true, true, {}, {}},
      {"second plain copy signals the first", {}, true, kWaitTimeout, true, false, {}, {existing}},
      {"second copy without a listener",
       {},
       true,
       kWaitTimeout,
       false,
       false,
       {{"Vardelkin уже запущен в этом сеансе Windows. Повторная копия GUI не будет открыта.",
         MessageIcon::information}},
       {existing}},
      {"second tray copy ends silently", {" --TRAY "}, true, kWaitTimeout, false, false, {}, {existing}},
      {"a failed wait names its result",
       {},
       true,
       kWaitFailed,
       true,
       false,
       {{"Vardelkin уже запущен или mutex занят. wait result=0xFFFFFFFF", MessageIcon::information}},
       {existing}},
      {"elevated replacement takes over",
       {"--pending-action=start-service"},
       true,
       kWaitObject0,
       true,
       true,
       {},
       {replacing}},
      {"elevated copy takes an abandoned mutex", {"--elevated-gui"}, true, kWaitAbandoned, true, true, {}, {replacing}},
      {"a blank pending action is no replacement",
       {"--pending-action=  "},
       true,
       kWaitTimeout,
       true,
       false,
       {},
       {existing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObjects objects;
    objects.exists = c.exists;
    objects.waitResult = c.wait;
    objects.signalWorks = c.signalWorks;
    GuardRun run;
    SingleInstanceGuard guard(objects, 2, run.hooks());
    EXPECT_EQ(guard.acquireSingleInstanceForGUI(c.args), c.acquired);
    EXPECT_EQ(guard.ownsMutex(), c.acquired);
    // The event is created only once the mutex is owned, and eventFails is false here, so the two
    // go together.
    EXPECT_EQ(guard.hasActivationEvent(), c.acquired);
    EXPECT_EQ(run.boxes, c.boxes);
    EXPECT_EQ(run.out, c.out);
    // A copy that does not run the GUI closes its handle without releasing a mutex it never owned.
    const bool closed = std::find(objects.calls.begin(), objects.calls.end(), "closeMutex 11") != objects.calls.end();
    // Five of the eight cases expect the close. The other three acquire the mutex and keep its
    // handle.
    EXPECT_EQ(closed, c.exists && !c.acquired);
  }
}

TEST(SingleInstanceGuardTest, ObjectsAreNamedPerSession) {
  FakeObjects objects;
  GuardRun run;
  SingleInstanceGuard guard(objects, 7, run.hooks());
  ASSERT_TRUE(guard.acquireSingleInstanceForGUI({}));
  // Comparing the whole log also proves that a new mutex is owned without a waitMutex call.
  EXPECT_EQ(objects.calls, (std::vector<std::string>{"createMutex Local\\Vardelkin_GUI_Session_7",
                                                     "createEvent Local\\Vardelkin_GUI_Activate_Session_7"}));
  EXPECT_EQ(guard.mutexName(), "Local\\Vardelkin_GUI_Session_7");
  guard.releaseSingleInstance();
  EXPECT_EQ(objects.calls.back(), "releaseMutex 11");
  EXPECT_EQ(objects.calls.at(objects.calls.size() - 2), "closeEvent 22");
  EXPECT_FALSE(guard.ownsMutex());
  guard.releaseSingleInstance();
  // Two creations, one closeEvent and one releaseMutex make four; the second release finds both
  // handles 0 and adds nothing.
  EXPECT_EQ(objects.calls.size(), 4u);
}

TEST(SingleInstanceGuardTest, CreationFailuresEndTheStartWithAnErrorBox) {
  struct Case {
    // The code objectNameInvalid selects the text without the mutex name; an error without that
    // code gets the text that names it.
    Error error;
    std::string box;
  };
  const Case cases[] = {
      {Error("bad name", objectNameInvalid), "Ошибка подготовки single-instance mutex: bad name"},
      {Error("Access is denied."),
       "Не удалось создать single-instance mutex Local\\Vardelkin_GUI_Session_1: Access is denied."},
  };
  for (const auto& c : cases) {
    FakeObjects objects;
    objects.createError = c.error;
    GuardRun run;
    SingleInstanceGuard guard(objects, 1, run.hooks());
    // Even with --tray the box appears, because a failed creation returns before that argument is
    // looked at.
    EXPECT_FALSE(guard.acquireSingleInstanceForGUI({"--tray"}));
    EXPECT_EQ(run.boxes, (std::vector<Box>{{c.box, MessageIcon::error}}));
  }
}

TEST(SingleInstanceGuardTest, WithoutTheEventTheGUIRunsWithoutActivation) {
  FakeObjects objects;
  objects.eventFails = true;
  GuardRun run;
  SingleInstanceGuard guard(objects, 1, run.hooks());
  EXPECT_TRUE(guard.acquireSingleInstanceForGUI({}));
  EXPECT_FALSE(guard.hasActivationEvent());
  guard.startSingleInstanceActivationListener([] {});
  // The guard returns before it calls the startThread hook, as its event handle is still 0.
  EXPECT_TRUE(run.threads.empty());
}

TEST(SingleInstanceGuardTest, TheListenerActivatesOncePerSignalAndStartsOnce) {
  FakeObjects objects;
  // Two signals, then the empty queue ends the loop.
  objects.eventWaits = {kWaitObject0, kWaitObject0};
  GuardRun run;
  SingleInstanceGuard guard(objects, 1, run.hooks());
  ASSERT_TRUE(guard.acquireSingleInstanceForGUI({}));
  int activations = 0;
  guard.startSingleInstanceActivationListener([&] { ++activations; });
  // Had this callback run, the count would be off by at least 100.
  guard.startSingleInstanceActivationListener([&] { activations += 100; });
  ASSERT_EQ(run.threads.size(), 1u);
  // The join makes both increments visible before the count is read. Clearing the vector keeps the
  // destructor from joining the same thread again, which would throw.
  run.threads[0].join();
  run.threads.clear();
  EXPECT_EQ(activations, 2);
}

}  // namespace
}  // namespace vk
