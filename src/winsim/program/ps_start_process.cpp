/*
 * Answers one fixed PowerShell script, an elevated Start-Process that is waited for, without
 * PowerShell. The script is cut into its two quoted literals, the program path and its argument
 * text, and a script of another shape is refused. The machine's elevation policy then accepts or
 * refuses the request, which is journaled either way. On acceptance, and when the context allows
 * effects, the program is spawned on the host and its exit code becomes the result. Callers test
 * the script with the prefix check first, because the parser cuts that prefix off unchecked.
 */
#include "winsim/program/ps_start_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/windows_command_line.h"
#include "winsim/journal.h"
#include "winsim/machine_processes.h"

namespace vk::winsim {
namespace ps_start_process_program {

// Together with the two literals these make up the whole script: head, quoted path, middle, quoted
// arguments, tail. They are compared byte for byte, so the spaces at their ends count.
constexpr std::string_view head = "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath ";
constexpr std::string_view middle = " -ArgumentList ";
constexpr std::string_view tail = " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit [int]$p.ExitCode";
// Goes into the journal entry of a refused prompt; the script itself then ends with 1.
constexpr int kErrorCancelled = 1223;

// "'" and U+2018 to U+201B: PowerShell ends a single-quoted literal at any of them.
std::size_t quoteLength(std::string_view s) {
  // The result is a length in bytes, 1 or 3, because the curly quotes take three bytes in UTF-8; 0
  // means no quote here.
  if (s.starts_with('\'')) return 1;
  if (s.size() >= 3 && s.starts_with("\xE2\x80")) {
    const auto last = static_cast<unsigned char>(s[2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

// A single-quoted literal at the start of s: its text (a doubled quote gives its second
// character), and s moved past it. Nothing when s does not begin with a quote or the literal
// has no end.
std::optional<std::string> readLiteral(std::string_view& s) {
  std::size_t q = quoteLength(s);
  if (q == 0) return std::nullopt;
  s.remove_prefix(q);
  std::string out;
  while (!s.empty()) {
    q = quoteLength(s);
    if (q == 0) {
      out += s.front();
      s.remove_prefix(1);
      continue;
    }
    // What follows a quote decides its meaning: no second quote means the literal ends, any second
    // quote means a doubled one. So 'it''s' gives it's, and '' followed by a space gives an empty
    // string.
    const std::size_t next = quoteLength(s.substr(q));
    if (next == 0) {
      s.remove_prefix(q);
      return out;
    }
    out += s.substr(q, next);
    s.remove_prefix(q + next);
  }
  return std::nullopt;
}

struct StartRequest {
  std::string filePath;
  std::string argumentList;
};

// The script must already be known to start with head, since remove_prefix past the end is
// undefined.
std::optional<StartRequest> parse(std::string_view script) {
  script.remove_prefix(head.size());
  StartRequest r;
  auto file = readLiteral(script);
  if (!file || !script.starts_with(middle)) return std::nullopt;
  script.remove_prefix(middle.size());
  auto list = readLiteral(script);
  // Line ends and spaces after the script are dropped first, so that the rest can be compared with
  // tail exactly.
  while (!script.empty() && (script.back() == ' ' || script.back() == '\r' || script.back() == '\n')) {
    script.remove_suffix(1);
  }
  if (!list || script != tail) return std::nullopt;
  return StartRequest{*file, *list};
}

// A terminating error of Start-Process, as PowerShell prints it under $ErrorActionPreference
// 'Stop'.
int startProcessError(const StandInContext& ctx, std::string_view script, const std::string& message,
                      const std::string& category, const std::string& errorID) {
  // The offset places the marker: with head as it stands it is 34, so the text says char:35, and
  // 34 spaces plus 46 tildes end level with the 80-character excerpt.
  const std::size_t at = script.find("Start-Process");
  ctx.err("Start-Process : " + message + "\r\nAt line:1 char:" + std::to_string(at + 1) + "\r\n+ " +
          std::string(script.substr(0, 80)) + " ...\r\n+ " + std::string(at, ' ') + std::string(46, '~') +
          "\r\n    + CategoryInfo          : " + category + ": (:) [Start-Process], " +
          errorID.substr(0, errorID.find(',')) + "\r\n    + FullyQualifiedErrorId : " + errorID + "\r\n \r\n");
  return 1;
}

int cannotRun(const StandInContext& ctx, std::string_view script, const std::string& why) {
  return startProcessError(ctx, script, "This command cannot be run due to the error: " + why, "InvalidOperation",
                           "InvalidOperationException,Microsoft.PowerShell.Commands.StartProcessCommand");
}

// Runs the program with the machine's administrator mark, nothing in and its output to nowhere,
// and waits for it.
std::optional<int> runElevated(const std::string& image, const std::vector<std::string>& args) {
  std::vector<std::string> argv{image};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  // Pointers are taken once argv is complete, because a growing vector could move its strings and
  // leave them dangling.
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environmentWith({{elevatedEnv, "1"}});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opening for both reading and writing lets one loop serve stdin, stdout and stderr.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  // posix_spawn takes the path as given, without a PATH search, and returns its error number
  // instead of setting errno.
  const int rc = ::posix_spawn(&pid, image.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // A signal may interrupt the wait; without the retry a running program would be reported as one
  // that did not start.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A program killed by a signal has no exit code, so it gets 128 plus the signal number: signal 9
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ps_start_process_program

// Looks at the beginning alone; a script that goes on differently is still taken here and then
// refused by parse.
bool isStartProcessRunAsScript(std::string_view script) { return script.starts_with(ps_start_process_program::head); }

int psStartProcessRunAs(const StandInContext& ctx, std::string_view script) {
  using namespace ps_start_process_program;
  const std::optional<StartRequest> request = parse(script);
  if (!request) {
    ctx.err("winsim: the Start-Process script is not in the form the system builds\r\n");
    return 1;
  }
  // Checked before the prompt, so an empty argument list leaves no journal entry.
  if (request->argumentList.empty()) {
    return startProcessError(ctx, script,
                             "Cannot validate argument on parameter 'ArgumentList'. The argument is null, empty, or an "
                             "element of the argument collection contains a null value. Supply a collection that does "
                             "not contain any null values and then try the command again.",
                             "InvalidData",
                             "ParameterArgumentValidationError,Microsoft.PowerShell.Commands.StartProcessCommand");
  }
  const bool accepted = elevationAccepted(ctx.machine());
  // Written before the program starts, so a 0 here means that the prompt was accepted, not that
  // the program succeeded.
  JournalEntry entry;
  entry.program = "runas";
  entry.args = {request->filePath, request->argumentList};
  entry.exitCode = accepted ? 0 : kErrorCancelled;
  (void)appendJournal(ctx.machine(), entry);
  if (!accepted) return cannotRun(ctx, script, "The operation was canceled by the user.");
  // Without effects an accepted request counts as success, and the program file is not even looked
  // up.
  if (!ctx.effects()) return 0;

  // A host path runs as it is (the Linux build's own executable); a Windows path is looked up on
  // drive C: of the machine.
  std::string image = request->filePath;
  if (!image.starts_with('/')) {
    auto host = ctx.machine().hostPath(image);
    if (!host) return cannotRun(ctx, script, "The system cannot find the file specified.");
    image = *host;
  }
  if (::access(image.c_str(), X_OK) != 0) return cannotRun(ctx, script, "The system cannot find the file specified.");
  // The started program splits the argument text as a Windows program does.
  std::vector<std::string> args = splitWindowsCommandLine("x " + request->argumentList);
  // The x filled the place of the program name, which Windows splits by other quoting rules than
  // the arguments. It goes now because runElevated puts the image there itself.
  args.erase(args.begin());
  const std::optional<int> code = runElevated(image, args);
  if (!code) return cannotRun(ctx, script, "The system cannot find the file specified.");
  return *code;
}

}  // namespace vk::winsim
