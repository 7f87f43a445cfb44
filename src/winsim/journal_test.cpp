/*
 * These tests write entries with appendJournal and read them back with readJournal, covering a
 * journal without runs, the order and content of entries, and a damaged line.
 */
#include "winsim/journal.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace vk::winsim {
namespace {

using JournalTest = MachineTest;

TEST_F(JournalTest, NoRunsNoEntries) {
  const auto entries = readJournal(openMachine());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(JournalTest, KeepsEntriesInOrder) {
  const Machine machine = openMachine();
  ASSERT_TRUE(appendJournal(machine, {.program = "netsh.exe", .args = {"a b", ""}, .exitCode = 0}));
  // A hanging run has no exit code, and its argument is a byte that is not valid UTF-8, which a
  // strict JSON dump would refuse by throwing.
  ASSERT_TRUE(
      appendJournal(machine, {.program = "route.exe", .args = {"\xff"}, .exitCode = std::nullopt, .fault = "hang"}));
  auto entries = readJournal(machine);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].program, "netsh.exe");
  EXPECT_EQ((*entries)[0].args, (std::vector<std::string>{"a b", ""}));
  EXPECT_EQ((*entries)[0].exitCode, 0);
  EXPECT_EQ((*entries)[0].fault, "");
  EXPECT_TRUE((*entries)[0].time.ends_with("Z"));
  EXPECT_EQ((*entries)[1].exitCode, std::nullopt);
  EXPECT_EQ((*entries)[1].fault, "hang");
  // Bytes that are not UTF-8 are stored replaced rather than refusing the run.
  EXPECT_EQ((*entries)[1].args.size(), 1u);
}

TEST_F(JournalTest, MalformedLineNamesItsNumber) {
  const Machine machine = openMachine();
  ASSERT_TRUE(appendJournal(machine, {.program = "netsh.exe", .args = {}, .exitCode = 0}));
  // The added line is valid JSON with a number where the program's name belongs, so it is the
  // field's type that fails. The line before it is good, which makes the reported number 2.
  vk::testing::writeFile(machine.journalPath(), vk::testing::readFile(machine.journalPath()) + "{\"program\": 1}\n");
  const auto entries = readJournal(machine);
  ASSERT_FALSE(entries);
  EXPECT_NE(entries.error().message().find("line 2"), std::string::npos) << entries.error().message();
}

}  // namespace
}  // namespace vk::winsim
