#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "base/format.h"
#include "base/windows_command_line.h"
#include "platform/elevated_run.h"
#include "platform/environment.h"
#include "platform/posix/windows_errors.h"
#include "winsim/journal.h"
#include "winsim/machine_processes.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

constexpr int kErrorCancelled = 1223;

}  // namespace

// As shellExecuteRunAs: the machine's "elevationPolicy" answers the prompt and the request is
// journaled as "runas"; an accepted one runs the program as this process's child with the
// machine's administrator mark.
Result<int> runElevatedAndWait(const std::string& executable, const std::string& parameters,
                               std::chrono::milliseconds timeout) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  const bool accepted = winsim::elevationAccepted(*machine);
  winsim::JournalEntry entry;
  entry.program = "runas";
  entry.args = {executable, parameters};
  entry.exitCode = accepted ? 0 : kErrorCancelled;
  (void)winsim::appendJournal(*machine, entry);
  if (!accepted) return fail("The operation was canceled by the user.");

  // The shell hands the parameters to the program, whose runtime splits them again.
  std::vector<std::string> args = splitWindowsCommandLine("x " + parameters);
  args.front() = nativeFolderPath(executable);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = winsim::environmentWith({{winsim::elevatedEnv, "1"}});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
    return fail(posix::windowsErrorText(rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return fail(posix::windowsErrorText(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      // Reaped by a thread of its own so that no zombie stays behind.
      std::thread([pid] {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
      }).detach();
      return fail(sformat("elevated run exceeded %s", formatDuration(timeout)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vk::platform
