/*
 * Drives the start and stop waits over scripted status readings and checks which requests they
 * send, what they log, how they fail and how long they sleep. A table case passes through check to
 * run, which loads the script into a fake service, calls one of the two waits and returns the
 * recorded calls. The fake clock stands in for real time, so waits with a limit of two minutes
 * finish without that delay.
 */
#include "core/service_waits.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/service_test_fakes.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using testing::reading;

// The three service codes that the waits treat specially: 1056 for Start, 1061 and 1062 for Stop.
const Error kAlreadyRunning(errServiceAlreadyRunning);
const Error kCannotAccept(errServiceCannotAcceptControl);
const Error kNotActive(errServiceNotActive);

// One scripted wait. The time-out cases rely on the last reading serving every later poll, and
// cases with no results rely on Start or Stop succeeding by default.
struct WaitCase {
  std::string name;
  std::vector<ServiceState> states;
  std::deque<Status> results;  // of Start or Stop
  std::vector<std::string> calls;
  std::string error;  // empty: success
};

class ServiceWaitTest : public ::testing::Test {
 protected:
  // Runs the wait over the scripted readings; the calls come back without the queries.
  std::vector<std::string> run(bool start, const WaitCase& c, std::chrono::milliseconds limit, Status& result) {
    // Shared with the handle, so the recorded calls can still be read here after the wait returns.
    auto state = std::make_shared<testing::FakeServiceState>();
    for (ServiceState s : c.states) state->readings.push_back(reading(s, 7));
    (start ? state->startResults : state->controlResults) = c.results;
    testing::FakeServiceHandle handle(state);
    result = start ? startServiceAndWait(handle, limit, clock, log) : stopServiceAndWait(handle, limit, clock, log);
    std::vector<std::string> calls;
    for (const std::string& call : state->calls) {
      // The number of queries depends on how many polls the wait took, so the queries are dropped
      // and the tables list just the control requests.
      if (call != "query") calls.push_back(call);
    }
    return calls;
  }
  void check(bool start, const std::vector<WaitCase>& cases) {
    for (const WaitCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The log lines are cleared for each case but the clock runs on. That is fine because a wait
      // takes its deadline from the clock's current reading, not from zero.
      lines.clear();
      Status result;
      EXPECT_EQ(run(start, c, 120s, result), c.calls);
      EXPECT_EQ(errorText(result), c.error);
    }
  }

  testing::FakeClock clock;
  std::vector<std::string> lines;
  ServiceLogLine log = [this](const std::string& line) { lines.push_back(line); };
};

TEST_F(ServiceWaitTest, StartStateMachine) {
  // In the case with two starts, the first Stopped sends Start, StopPending clears the flag, and
  // the second Stopped sends Start again. In the case that begins with ContinuePending the flag is
  // set before Stopped is read, so no Start goes out.
  check(true, {
                  {"starts once and waits through start pending",
                   {ServiceState::stopped, ServiceState::stopped, ServiceState::startPending, ServiceState::running},
                   {},
                   {"start"},
                   ""},
                  {"already running is accepted",
                   {ServiceState::stopped, ServiceState::startPending, ServiceState::running},
                   {fail(kAlreadyRunning)},
                   {"start"},
                   ""},
                  {"a stop under way asks for a start again once stopped",
                   {ServiceState::stopped, ServiceState::stopPending, ServiceState::stopped, ServiceState::running},
                   {},
                   {"start", "start"},
                   ""},
                  {"running at once sends nothing", {ServiceState::running}, {}, {}, ""},
                  {"pending states count as requested",
                   {ServiceState::continuePending, ServiceState::stopped, ServiceState::running},
                   {},
                   {},
                   ""},
                  {"paused is an error",
                   {ServiceState::stopped, ServiceState::paused},
                   {},
                   {"start"},
                   "service unexpectedly entered Paused state"},
                  {"another start failure",
                   {ServiceState::stopped},
                   {fail("Access is denied.")},
                   {"start"},
                   "Start error: Access is denied."},
                  {"time-out names the last state",
                   {ServiceState::stopped, ServiceState::startPending},
                   {},
                   {"start"},
                   "timeout waiting for Running; last state=StartPending"},
              });
}

TEST_F(ServiceWaitTest, StopStateMachine) {
  // In the retry case the first Running is refused with 1061 and the second with 1062, each
  // leaving the flag clear; the third Stop is accepted and Stopped ends the wait, which makes
  // three control calls.
  check(
      false,
      {
          {"stops once", {ServiceState::running, ServiceState::running, ServiceState::stopped}, {}, {"control 1"}, ""},
          {"no second Stop while stop pending",
           {ServiceState::stopPending, ServiceState::stopPending, ServiceState::running, ServiceState::stopped},
           {},
           {},
           ""},
          {"start pending waits and stops once it runs",
           {ServiceState::startPending, ServiceState::startPending, ServiceState::running, ServiceState::stopped},
           {},
           {"control 1"},
           ""},
          {"1061 and 1062 are retried at the next poll",
           {ServiceState::running, ServiceState::running, ServiceState::running, ServiceState::stopped},
           {fail(kCannotAccept), fail(kNotActive)},
           {"control 1", "control 1", "control 1"},
           ""},
          {"paused is stopped too", {ServiceState::paused, ServiceState::stopped}, {}, {"control 1"}, ""},
          {"another Stop failure",
           {ServiceState::running},
           {fail("Access is denied.")},
           {"control 1"},
           "Stop error: Access is denied."},
          {"time-out names the last state",
           {ServiceState::running, ServiceState::stopPending},
           {},
           {"control 1"},
           "timeout waiting for Stopped; last state=StopPending"},
      });
}

TEST_F(ServiceWaitTest, LogsEachNewStateOnceAndPollsEveryHalfSecond) {
  Status result;
  // Name, calls and error stay empty because this test calls run directly and checks the log lines
  // and the clock instead.
  const WaitCase c{"",
                   {ServiceState::running, ServiceState::stopPending, ServiceState::stopPending, ServiceState::stopped},
                   {},
                   {},
                   ""};
  run(false, c, 120s, result);
  ASSERT_TRUE(result);
  const std::vector<std::string> want = {"stop service: state=Running PID=7", "stop service: stop request accepted",
                                         "stop service: state=StopPending PID=7", "stop service: state=Stopped PID=7"};
  EXPECT_EQ(lines, want);
  // Four readings have three sleeps between them, 3 x 500 ms; the Stopped reading returns before a
  // fourth.
  EXPECT_EQ(clock.steadyNow().time_since_epoch(), std::chrono::nanoseconds(1500ms));
}

TEST_F(ServiceWaitTest, TheLimitEndsTheWaitAfterItsPolls) {
  Status result;
  run(true, {"", {ServiceState::startPending}, {}, {}, ""}, 2s, result);
  EXPECT_EQ(errorText(result), "timeout waiting for Running; last state=StartPending");
  // The polls fall at 0, 0.5, 1, 1.5 and 2 s. The fifth reaches the deadline and fails before
  // sleeping, so there are four sleeps.
  EXPECT_EQ(clock.sleeps(), 4);
}

TEST_F(ServiceWaitTest, QueryFailuresKeepTheirIdentity) {
  auto state = std::make_shared<testing::FakeServiceState>();
  state->readings.push_back(fail(errServiceDoesNotExist));
  testing::FakeServiceHandle handle(state);
  // Both waits must add the same prefix to the message while the wrapped error still yields its
  // numeric code, which callers can use to tell a service that is not installed from other
  // failures.
  for (bool start : {true, false}) {
    Status r = start ? startServiceAndWait(handle, 1s, clock, log) : stopServiceAndWait(handle, 1s, clock, log);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Query status error: The specified service does not exist as an installed service.");
    EXPECT_EQ(serviceErrorCode(r.error()), 1060u);
  }
}

// 0 and 8 lie just outside the named range 1 to 7 and must come out as plain numbers.
TEST(ServiceStateText, NamesAndUnknownNumbers) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {1, "Stopped"},      {2, "StartPending"}, {3, "StopPending"}, {4, "Running"}, {5, "ContinuePending"},
      {6, "PausePending"}, {7, "Paused"},       {0, "State(0)"},    {8, "State(8)"}};
  for (const auto& [state, text] : cases) EXPECT_EQ(serviceStateText(state), text);
}

}  // namespace
}  // namespace vk
