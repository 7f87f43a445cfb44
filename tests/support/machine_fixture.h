// A fresh simulated machine per test: VARDELKIN_WINSIM names a folder that does not exist yet.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk::winsim {

class MachineTest : public ::testing::Test {
 protected:
  std::string machineDir() const { return temp_.file("machine"); }
  Machine openMachine() const {
    auto m = Machine::open(machineDir());
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : Machine::at(machineDir());
  }

  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv env_{stateDirEnv, temp_.file("machine")};
};

}  // namespace vk::winsim
