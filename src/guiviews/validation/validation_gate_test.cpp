// The persistence gate over a fake clock: the automatic-routing start failure passes only after
// three sightings over at least 60 s in one service process with no gap over 30 s.
#include "guiviews/validation/validation_gate.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/status_snapshots.h"

namespace vk {
namespace validation_gate_test {

using namespace std::chrono_literals;

constexpr const char* kAutoRouteWords = "не удалось запустить автоматическую маршрутизацию";

struct GateFixture : ::testing::Test {
  // A complete snapshot of automatic routing that is on but does not run, taken now.
  GUIStatusSnapshot failing(std::int64_t pid = 4242) const {
    GUIStatusSnapshot s = testing::healthyStatusSnapshot();
    // The healthy snapshot carries no recovery answer, and without one it is not complete, so the
    // gate would not count it as a sighting.
    s.RecoveryOK = true;
    s.AppStatus.AutoRouteEnabled = true;
    s.AppStatus.AutoRouteRunning = false;
    s.APIStatus.PID = pid;
    s.CollectedAt = clock.now();
    return s;
  }
  // The raw need of that snapshot, with another reason beside the start failure.
  static StartupValidationNeed rawNeed() {
    StartupValidationNeed n;
    // Both flags are set so that passes() can see the gate leave them alone when it strips a
    // reason.
    n.Runtime = true;
    n.ServiceRepair = true;
    n.addReason("Другая причина");
    n.addReason(kAutoRouteWords);
    return n;
  }
  bool passes(const GUIStatusSnapshot& s) {
    const StartupValidationNeed got = gate.filter(rawNeed(), s);
    EXPECT_TRUE(got.Required);
    EXPECT_TRUE(got.Runtime && got.ServiceRepair) << "the flags stay";
    // Two reasons left means the start failure passed; one means it was held back and just the
    // other reason came through.
    return got.Reasons.size() == 2;
  }

  testing::FakeClock clock;
  runtimeValidationGate gate;
};

TEST_F(GateFixture, PassesAtTheFirstSightingAtOrAfter60Seconds) {
  // Sightings at 0, 8, ..., 64 s: the third comes at 16 s, yet 56 s is still short of the span, so
  // the one at 64 s is the first to pass.
  for (int t = 0; t <= 64; t += 8) {
    EXPECT_EQ(passes(failing()), t >= 60) << "at " << t << " s";
    clock.advance(8s);
  }
  EXPECT_EQ(gate.count, 9);
}

TEST_F(GateFixture, TwoSightingsEightSecondsApartHoldTheFailureBack) {
  GUIStatusSnapshot only = failing();
  StartupValidationNeed need;
  // The start failure is the sole reason here, so stripping it must also turn Required off.
  need.addReason(kAutoRouteWords);
  EXPECT_FALSE(gate.filter(need, only).Required);
  clock.advance(8s);
  const StartupValidationNeed second = gate.filter(need, failing());
  EXPECT_FALSE(second.Required);
  EXPECT_TRUE(second.Reasons.empty());
}

TEST_F(GateFixture, ANewServiceProcessRestartsTheCount) {
  // Seven sightings from 0 to 48 s; the clock is left at 56 s for the one with the new pid.
  for (int t = 0; t < 56; t += 8) {
    passes(failing());
    clock.advance(8s);
  }
  EXPECT_FALSE(passes(failing(5151))) << "56 s, new pid";
  EXPECT_EQ(gate.count, 1);
  EXPECT_EQ(gate.pid, 5151);
  // The span is measured from the restart: 8 to 56 s after it are held back, and the next step
  // reaches 64 s.
  for (int t = 8; t < 60; t += 8) {
    clock.advance(8s);
    EXPECT_FALSE(passes(failing(5151))) << t;
  }
  clock.advance(8s);
  EXPECT_TRUE(passes(failing(5151)));
}

TEST_F(GateFixture, AGapOver30SecondsRestartsTheRunButExactly30DoesNot) {
  passes(failing());
  // The gap is compared with a strict "greater than", so 30 s extends the run and the later 31 s
  // breaks it.
  clock.advance(30s);
  passes(failing());
  EXPECT_EQ(gate.count, 2);
  clock.advance(31s);
  EXPECT_FALSE(passes(failing())) << "61 s after the first sighting, but after a gap";
  EXPECT_EQ(gate.count, 1);
  EXPECT_EQ(gate.since, clock.now());
}

TEST_F(GateFixture, AnEarlierOrEqualTimeNeverCountsTwice) {
  passes(failing());
  // An equal time takes neither the restart nor the extension, so rendering one snapshot twice
  // adds no sighting.
  passes(failing());
  EXPECT_EQ(gate.count, 1) << "same moment";
  GUIStatusSnapshot earlier = failing();
  // One second back is before the last sighting: the run starts anew there and its start moves
  // back too.
  earlier.CollectedAt -= 1s;
  passes(earlier);
  EXPECT_EQ(gate.count, 1);
  EXPECT_EQ(gate.since, earlier.CollectedAt) << "restarted";
}

TEST_F(GateFixture, AnythingElseIdlesTheGateAndOtherReasonsPassAtOnce) {
  passes(failing());
  clock.advance(8s);
  GUIStatusSnapshot running = failing();
  running.AppStatus.AutoRouteRunning = true;
  StartupValidationNeed other;
  other.addReason("Другая причина");
  // The need comes back equal, since it holds no start failure to strip; the record is reset to
  // zero all the same.
  EXPECT_EQ(gate.filter(other, running), other);
  EXPECT_EQ(gate.count, 0);

  // Incomplete, gateway down, or no collection time: not watched.
  for (auto change : std::vector<std::function<void(GUIStatusSnapshot&)>>{
           [](GUIStatusSnapshot& s) { s.ProxyStatus.Starting = true; },
           [](GUIStatusSnapshot& s) { s.GatewayOK = false; }, [](GUIStatusSnapshot& s) { s.CollectedAt = {}; }}) {
    // A normal sighting first brings the count to 1, so the 0 below shows a reset and not a gate
    // that was idle already.
    passes(failing());
    GUIStatusSnapshot s = failing();
    change(s);
    EXPECT_FALSE(passes(s));
    EXPECT_EQ(gate.count, 0);
  }
}

}  // namespace validation_gate_test
}  // namespace vk
