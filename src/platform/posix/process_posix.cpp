// The posix runner. The child runs in a process group of its own with standard input from
// /dev/null and standard output and error sharing one pipe, and inherits no other descriptor. At the deadline the whole
// group is killed and the wait ends at once: a grandchild that left the group but still holds the pipe must not keep
// the caller waiting for end of file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/ascii.h"
#include "base/format.h"
#include "platform/environment.h"
#include "platform/posix/windows_errors.h"
#include "platform/process.h"
#include "winsim/machine_locale.h"
#include "winsim/spawn.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Output past this is read and dropped, so a runaway program cannot exhaust memory.
constexpr std::size_t maxOutputBytes = 32u << 20;
// After the deadline: what is still buffered in the pipe is kept, up to this much.
constexpr std::size_t maxDrainBytes = 1u << 20;
// How long a killed child gets to be reaped before a background thread takes over.
constexpr std::chrono::milliseconds reapWait{2000};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Error notFound(const std::string& name) {
  return Error("exec: " + quote(name) + ": executable file not found in %PATH%");
}

// Windows names are case-insensitive and ".exe" may be left out: "POWERSHELL" finds
// powershell.exe.
std::optional<std::string> findInBin(const std::string& binDir, const std::string& name) {
  DIR* d = ::opendir(binDir.c_str());
  if (d == nullptr) return std::nullopt;
  const bool hasExe = name.size() >= 4 && equalFoldASCII(std::string_view(name).substr(name.size() - 4), ".exe");
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (equalFoldASCII(entry, name) || (!hasExe && equalFoldASCII(entry, name + ".exe"))) {
      const std::string path = binDir + "/" + std::string(entry);
      if (isExecutableFile(path)) {
        found = path;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

Result<std::string> findProgram(const std::string& program, const std::string& binDir) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return fail(notFound(program));
  if (auto p = findInBin(binDir, program)) return *p;
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(notFound(program));
}

// The process environment with the simulated machine's variables put over it.
std::vector<std::string> childEnvironment(const winsim::Machine& machine) {
  return winsim::environmentWith(machine.processEnv());
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where pidfd_open is missing: then the wait polls
  bool exited = false;
  bool lost = false;  // reaped elsewhere (SIGCHLD ignored): no exit code to give
  int status = 0;

  bool poll() {
    if (exited) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      exited = true;
      status = st;
    } else if (r < 0 && errno == ECHILD) {
      exited = lost = true;
    }
    return exited;
  }
};

// Kills the group (and the child itself, in case it left the group) and reaps the child within
// a bounded wait.
void endTree(Child& child) {
  ::kill(-child.pid, SIGKILL);
  if (!child.exited) ::kill(child.pid, SIGKILL);
  const auto until = Clock::now() + reapWait;
  while (!child.poll()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      // Stuck in the kernel; reap it whenever it goes, without holding the caller.
      std::thread([pid = child.pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return;
    }
    if (child.pidfd >= 0) {
      pollfd p{child.pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      ::usleep(5000);
    }
  }
}

// Reads what is there; false at end of file or on an error.
bool readSome(int fd, std::string& out) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = maxOutputBytes - std::min(out.size(), maxOutputBytes);
  out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

void drain(int fd, std::string& out) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::size_t limit = out.size() + maxDrainBytes;
  while (out.size() < limit) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = maxOutputBytes - std::min(out.size(), maxOutputBytes);
    if (room == 0) break;
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

// A descriptor above the standard three, so dup2 onto 0..2 in the child never hits itself.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const ProcessRequest& request) override {
    ProcessOutcome outcome;
    const std::string& program = request.program;
    const auto startFailed = [&](Error e) {
      outcome.startError = std::move(e);
      return outcome;
    };
    if (program.find('\0') != std::string::npos ||
        std::any_of(request.args.begin(), request.args.end(),
                    [](const std::string& a) { return a.find('\0') != std::string::npos; })) {
      return startFailed(Error("exec: " + quote(program) + ": invalid argument"));
    }
    auto machine = winsim::Machine::openFromEnv();
    if (!machine) return startFailed(machine.error().wrap("exec: " + quote(program)));
    auto path = findProgram(program, machine->binDir());
    if (!path) return startFailed(path.error());
    // The console the stand-ins print to has the machine's code page.
    outcome.outputCodePage = winsim::readMachineLocale(*machine).value_or(winsim::MachineLocale{}).codePage;

    std::vector<std::string> argv = {*path};
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env = childEnvironment(*machine);
    std::vector<char*> argvp = pointers(argv), envp = pointers(env);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return startFailed(Error("pipe: " + posix::windowsErrorText(errno)));
    const int readEnd = aboveStdio(fds[0]);
    const int writeEnd = aboveStdio(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
      if (readEnd >= 0) ::close(readEnd);
      if (writeEnd >= 0) ::close(writeEnd);
      return startFailed(Error("pipe: " + posix::windowsErrorText(errno)));
    }

    FileActions fa;
    ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(fa.get(), writeEnd, 1);
    ::posix_spawn_file_actions_adddup2(fa.get(), writeEnd, 2);
    // Nothing else of ours: a program that outlives a killed caller must not hold its sockets
    // (the API's port, port 53) against the caller's next start. Descriptors opened without
    // close-on-exec (asio's sockets) and ones opened by another thread during the spawn alike.
    ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    SpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(attr.get(), &none);
    ::posix_spawnattr_setsigdefault(attr.get(), &all);
    ::posix_spawnattr_setpgroup(attr.get(), 0);
    ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    Child child;
    const auto start = Clock::now();
    const int rc = ::posix_spawn(&child.pid, path->c_str(), fa.get(), attr.get(), argvp.data(), envp.data());
    ::close(writeEnd);
    if (rc != 0) {
      ::close(readEnd);
      if (rc == ENOENT) return startFailed(Error("exec: " + quote(program) + ": file does not exist"));
      return startFailed(Error("fork/exec " + *path + ": " + posix::windowsErrorText(rc)));
    }
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));

    const bool hasDeadline = request.timeout.count() > 0;
    // Clamped so that a huge time-out cannot overflow the clock's arithmetic.
    const auto deadline = start + std::min(request.timeout, std::chrono::milliseconds(std::int64_t{1} << 40));
    bool eof = false;
    while (!(eof && child.exited)) {
      int waitMs = -1;
      if (hasDeadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          outcome.timedOut = true;
          break;
        }
        waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      if (!child.exited && child.pidfd < 0) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
      pollfd pfds[2];
      nfds_t n = 0;
      if (!eof) pfds[n++] = {readEnd, POLLIN, 0};
      if (!child.exited && child.pidfd >= 0) pfds[n++] = {child.pidfd, POLLIN, 0};
      const int ready = ::poll(pfds, n, waitMs);
      if (ready < 0 && errno != EINTR) {
        // Cannot wait any more: end the tree rather than leave it running unobserved.
        outcome.timedOut = hasDeadline;
        break;
      }
      if (!eof && ready > 0 && pfds[0].revents != 0) eof = !readSome(readEnd, outcome.output);
      child.poll();
    }
    if (!(eof && child.exited)) {
      endTree(child);
      drain(readEnd, outcome.output);
    }
    ::close(readEnd);
    if (child.pidfd >= 0) ::close(child.pidfd);
    if (!outcome.timedOut) outcome.exitCode = child.exited && !child.lost ? exitCodeOf(child.status) : -1;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner() { return std::make_unique<PosixProcessRunner>(); }

// Paths on drive C: name files of the simulated machine; the program inherits this process's
// environment, so it stays on the same machine.
Result<std::uint32_t> startDetachedProcess(const DetachedProcessRequest& request) {
  const std::string image = nativeFolderPath(request.program);
  std::vector<std::string> argv{image};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  const std::string cwd = request.workingDir.empty() ? std::string(".") : nativeFolderPath(request.workingDir);
  auto spawned = winsim::spawnDetached(image, std::move(argv), winsim::environmentWith({}), cwd, "/dev/null");
  if (!spawned) return fail(spawned.error());
  return static_cast<std::uint32_t>(spawned->pid);
}

}  // namespace vk::platform
