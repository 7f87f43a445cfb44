#include "winsim/program/standin.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "winsim/code_page.h"
#include "winsim/faults.h"
#include "winsim/journal.h"
#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

// write() may take only part of the text, so the loop goes on with the rest. An interrupted call
// is retried; any other error drops what is left without telling the caller.
void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The caller of this run; never init, whatever a test's shell did with its children.
void killCaller() {
  const pid_t parent = ::getppid();
  if (parent > 1) ::kill(parent, SIGKILL);
}

// When this run began; every journal line of the run carries it.
std::string& runStarted() {
  static std::string started;
  return started;
}

void journal(const Machine& machine, std::string_view program, const std::vector<std::string>& args,
             std::optional<int> exitCode, std::string_view fault) {
  JournalEntry e;
  e.started = runStarted();
  e.program = std::string(program);
  e.args = args;
  e.exitCode = exitCode;
  e.fault = std::string(fault);
  // A failed journal write is reported on standard error but does not alter the run's exit code.
  if (auto st = appendJournal(machine, e); !st) writeFd(2, st.error().message() + "\r\n");
}

[[noreturn]] void hangForever() {
  for (;;) ::pause();
}

}  // namespace

void StandInContext::out(std::string_view text) const { writeFd(1, utf8ToCodePage(text, outputCodePage_)); }
void StandInContext::err(std::string_view text) const { writeFd(2, utf8ToCodePage(text, outputCodePage_)); }

void StandInContext::wait(std::chrono::milliseconds windowsTime) const {
  // A time scale of zero or less turns waiting off. Otherwise 2000 ms at scale 0.05 sleeps 100 ms.
  if (locale_.timeScale <= 0 || windowsTime.count() <= 0) return;
  std::this_thread::sleep_for(
      std::chrono::duration<double, std::milli>(static_cast<double>(windowsTime.count()) * locale_.timeScale));
}

Status StandInContext::change(Doc doc, const std::function<Status(nlohmann::ordered_json&)>& fn) const {
  // Reports success without calling fn, so the program carries on as if the change had been made.
  // effectsOn() in sc.cpp depends on fn not being called here.
  if (!effects_) return {};
  return machine_.withState(doc, fn);
}

int notSimulatedMain(const StandInContext& ctx, const std::vector<std::string>&) {
  ctx.err("winsim: " + std::string(ctx.program()) + ": not simulated yet\r\n");
  return 1;
}

const std::vector<StandInProgram>& standInPrograms() {
  static const std::vector<StandInProgram> programs = {
      {"powershell.exe", powershellMain},
      {"ipconfig.exe", ipconfigMain},
      {"route.exe", routeMain},
      {"netsh.exe", netshMain},
      {"sc.exe", scMain},
      {"reg.exe", regMain},
      {"ping.exe", pingMain},
      {"taskkill.exe", taskkillMain},
  };
  return programs;
}

int runStandIn(const StandInProgram& program, const std::vector<std::string>& args) {
  runStarted() = detail::utcNowText();
  auto machine = Machine::openFromEnv();
  if (!machine) {
    writeFd(2, machine.error().message() + "\r\n");
    return 1;
  }
  auto locale = readMachineLocale(*machine);
  if (!locale) {
    writeFd(2, locale.error().message() + "\r\n");
    journal(*machine, program.name, args, 1, "");
    return 1;
  }
  // The system's PowerShell scripts switch the console to UTF-8 before anything is printed.
  const std::uint32_t outputCodePage = program.name == "powershell.exe" ? kUTF8CodePage : locale->codePage;
  auto context = [&](bool effects) { return StandInContext(*machine, program.name, effects, *locale, outputCodePage); };
  // Taken before the program starts; if this fails, the program does not run at all.
  auto fault = takeProgramFault(*machine, program.name, args);
  if (!fault) {
    writeFd(2, fault.error().message() + "\r\n");
    journal(*machine, program.name, args, 1, "");
    return 1;
  }
  if (!*fault) {
    const int code = program.main(context(true), args);
    journal(*machine, program.name, args, code, "");
    return code;
  }
  const ProgramFault& f = **fault;
  const std::string_view action = faultActionName(f.action);
  switch (f.action) {
    case FaultAction::fail:
      context(true).out(f.output);
      journal(*machine, program.name, args, f.exitCode, action);
      return f.exitCode;
    case FaultAction::hang:
      // Journalled first, because hangForever() never returns, and without an exit code, because
      // the run never ends.
      journal(*machine, program.name, args, std::nullopt, action);
      hangForever();
    case FaultAction::noop:
      (void)program.main(context(false), args);
      // Journals and returns 0 whatever the program itself returned.
      journal(*machine, program.name, args, 0, action);
      return 0;
    case FaultAction::killCallerBefore:
      journal(*machine, program.name, args, 1, action);
      killCaller();
      return 1;
    case FaultAction::delay: {
      // Real milliseconds: unlike wait(), this delay ignores the machine's time scale.
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
      const int code = program.main(context(true), args);
      journal(*machine, program.name, args, code, action);
      return code;
    }
    case FaultAction::killCallerAfter: {
      const int code = program.main(context(true), args);
      // The journal line is written before the kill, so it does not lag behind the caller's death.
      journal(*machine, program.name, args, code, action);
      killCaller();
      return code;
    }
  }
  return 1;
}

}  // namespace vk::winsim
