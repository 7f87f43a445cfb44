// The frame every stand-in program runs in: the machine, fault rules, output, the journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "winsim/machine_locale.h"
#include "winsim/state.h"

namespace vk::winsim {

class StandInContext {
 public:
  StandInContext(const Machine& machine, std::string_view program, bool effects, MachineLocale locale,
                 std::uint32_t outputCodePage)
      : machine_(machine),
        program_(program),
        effects_(effects),
        locale_(std::move(locale)),
        outputCodePage_(outputCodePage) {}

  const Machine& machine() const { return machine_; }
  std::string_view program() const { return program_; }
  // The machine's language, console code page and time scale, as the run began.
  const MachineLocale& locale() const { return locale_; }
  // Standard output and standard error, unbuffered so the caller sees them in write order. The
  // text is UTF-8 and is written in the program's output code page, as the console has it.
  void out(std::string_view text) const;
  void err(std::string_view text) const;
  // Waits as long as the program would on Windows, scaled by the machine's time scale.
  void wait(std::chrono::milliseconds windowsTime) const;
  // Changes a state document; a run under the "noop" fault changes nothing.
  Status change(Doc doc, const std::function<Status(nlohmann::ordered_json&)>& fn) const;
  // False in a run under the "noop" fault: effects outside the state documents are skipped too.
  bool effects() const { return effects_; }

 private:
  const Machine& machine_;
  std::string_view program_;
  bool effects_;
  MachineLocale locale_;
  std::uint32_t outputCodePage_;
};

using StandInMain = int (*)(const StandInContext& ctx, const std::vector<std::string>& args);

struct StandInProgram {
  std::string_view name;  // canonical: lower case with ".exe"
  StandInMain main;
};

// Every stand-in program, one file each; those without verbs yet answer "not simulated yet".
const std::vector<StandInProgram>& standInPrograms();

int powershellMain(const StandInContext& ctx, const std::vector<std::string>& args);
// Scripts of powershell.exe answered in files of their own.
int powershellDNSStatus(const StandInContext& ctx);
int ipconfigMain(const StandInContext& ctx, const std::vector<std::string>& args);
int routeMain(const StandInContext& ctx, const std::vector<std::string>& args);
int pingMain(const StandInContext& ctx, const std::vector<std::string>& args);
int netshMain(const StandInContext& ctx, const std::vector<std::string>& args);
int scMain(const StandInContext& ctx, const std::vector<std::string>& args);
int taskkillMain(const StandInContext& ctx, const std::vector<std::string>& args);
int regMain(const StandInContext& ctx, const std::vector<std::string>& args);
int notSimulatedMain(const StandInContext& ctx, const std::vector<std::string>& args);

// Runs the program as a stand-in: applies the fault rules, runs it, journals the run and gives
// the exit code.
int runStandIn(const StandInProgram& program, const std::vector<std::string>& args);

}  // namespace vk::winsim
