// The call journal: one JSON line per stand-in run in <state>/journal.jsonl, appended under
// the machine lock, so tests can assert the exact sequence of outside-program calls.
//   {"program": "netsh.exe", "args": [...], "exitCode": 0, "time": "2025-03-07T09:05:01.123Z"}
// A run ended by a fault rule also names it ("fault": "hang"); a hanging run is journaled
// before it hangs, with exitCode null. "started" is when the run began, so tests can see runs
// that overlapped. An elevation request through the shell is journaled too, as the program
// "runas" with the executable and its parameter text (exit code 0 when the program started,
// else the system error: 1223 when the user declined).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

struct JournalEntry {
  std::string program;  // the stand-in's canonical name, e.g. "powershell.exe"
  std::vector<std::string> args;
  std::optional<int> exitCode;
  std::string time;     // RFC 3339, UTC
  std::string fault;    // the fault action applied, or empty
  std::string started;  // RFC 3339, UTC, when the run began; empty in entries written before it was kept
};

Status appendJournal(const Machine& machine, const JournalEntry& entry);
// Every entry in order; a malformed line fails with its line number.
Result<std::vector<JournalEntry>> readJournal(const Machine& machine);

}  // namespace vk::winsim
