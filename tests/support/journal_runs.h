// The runs of one stand-in program in a simulated machine's call journal, for tests that assert
// the exact commands a change made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsim/journal.h"

namespace vk::testing {

// The argument lists of the program's runs, in order; a journal that cannot be read fails the
// test and gives none.
inline std::vector<std::vector<std::string>> journalRunsOf(const winsim::Machine& machine, const std::string& program) {
  std::vector<std::vector<std::string>> out;
  auto entries = winsim::readJournal(machine);
  EXPECT_TRUE(entries) << entries.error().message();
  if (!entries) return out;
  for (const winsim::JournalEntry& e : *entries) {
    if (e.program == program) out.push_back(e.args);
  }
  return out;
}

}  // namespace vk::testing
