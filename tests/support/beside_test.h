// Programs built next to the test program (Vardelkin.exe, winsim, the test drivers).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace vk::testing {

inline std::string besideTest(const std::string& name) {
  auto self = platform::executablePath();
  EXPECT_TRUE(self);
  return platform::fromFsPath(platform::toFsPath(self ? *self : std::string()).parent_path() / name);
}

}  // namespace vk::testing
