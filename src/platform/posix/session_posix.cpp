#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/windows_command_line.h"
#include "platform/environment.h"
#include "platform/session.h"
#include "winsim/journal.h"
#include "winsim/machine_processes.h"
#include "winsim/spawn.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// ShellExecute's results: SE_ERR_FNF, SE_ERR_ACCESSDENIED; above 32 means started.
constexpr long long kShellStarted = 42;
constexpr long long kShellFileNotFound = 2;
constexpr long long kShellAccessDenied = 5;
constexpr int kErrorCancelled = 1223;

bool runsElevated() {
  const auto v = getEnv(winsim::elevatedEnv);
  return v && *v == "1";
}

}  // namespace

// The simulated machine decides; an unreadable machine counts as a plain user. A process that
// an accepted "runas" started runs as administrator.
bool isUserAnAdmin() {
  if (runsElevated()) return true;
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return false;
  auto doc = machine->readState(winsim::Doc::machine);
  if (!doc) return false;
  const auto it = doc->find("administrator");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void setStdoutBinary() {}

// The user's answer to the elevation prompt is the machine's "elevationPolicy": "accept" (the
// default) or "refuse". Each request is journaled as "runas" with the executable and the
// parameters, exit code 0 when started, else the system error.
ElevatedStartOutcome shellExecuteRunAs(const std::string& executable, const std::string& parameters,
                                       const std::string& workingDir) {
  ElevatedStartOutcome out;
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) {
    out.result = kShellAccessDenied;
    out.systemError = machine.error().message();
    return out;
  }
  int journalCode = 0;
  if (!winsim::elevationAccepted(*machine)) {
    out.result = kShellAccessDenied;
    out.systemError = "The operation was canceled by the user.";
    journalCode = kErrorCancelled;
  } else {
    // The shell hands the parameters to the program, whose runtime splits them again.
    std::vector<std::string> args = splitWindowsCommandLine("x " + parameters);
    args.erase(args.begin());
    const std::string image = nativeFolderPath(executable);
    std::vector<std::string> argv{image};
    argv.insert(argv.end(), args.begin(), args.end());
    auto spawned = winsim::spawnDetached(image, std::move(argv), winsim::environmentWith({{winsim::elevatedEnv, "1"}}),
                                         workingDir.empty() ? "." : nativeFolderPath(workingDir), "/dev/null");
    if (spawned) {
      out.started = true;
      out.result = kShellStarted;
    } else {
      out.result = kShellFileNotFound;
      out.systemError = spawned.error().message();
      journalCode = 2;
    }
  }
  winsim::JournalEntry entry;
  entry.program = "runas";
  entry.args = {executable, parameters};
  entry.exitCode = journalCode;
  (void)winsim::appendJournal(*machine, entry);
  return out;
}

}  // namespace vk::platform
