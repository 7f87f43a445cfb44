// A fresh simulated machine per test: VARDELKIN_WINSIM names a folder that does not exist yet.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk::winsim {

// Tests let the simulated programs' waits pass a hundred times faster than on Windows.
inline constexpr double kTestTimeScale = 0.01;

inline Status setMachineTimeScale(const Machine& machine, double scale) {
  return machine.withState(Doc::machine, [&](nlohmann::ordered_json& doc) {
    doc["timeScale"] = scale;
    return Status{};
  });
}

class MachineTest : public ::testing::Test {
 protected:
  std::string machineDir() const { return temp_.file("machine"); }
  // The machine, made on first use, with the tests' time scale.
  Machine openMachine() const {
    auto m = Machine::open(machineDir());
    EXPECT_TRUE(m) << m.error().message();
    if (!m) return Machine::at(machineDir());
    EXPECT_TRUE(setMachineTimeScale(*m, kTestTimeScale));
    return *m;
  }

  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv env_{stateDirEnv, temp_.file("machine")};
};

}  // namespace vk::winsim
