#include "winsim/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "base/windows_service_codes.h"
#include "winsim/machine_processes.h"
#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool readExact(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void writeExact(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// Every inherited descriptor above the standard three closes at exec, whoever opened it
// without O_CLOEXEC: a service that holds its starter's pipes would keep the starter's
// reader waiting for end of file.
void closeOnExecAbove2() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Whether the file has a first byte; nullopt when it cannot be read (the process is gone).
std::optional<bool> hasContent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char byte = 0;
  ssize_t n;
  while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return n > 0;
}

// The start pipe closes when exec drops the old descriptors, a moment before the kernel lays
// out the new program's environment; until then /proc shows it empty and the machine, which
// knows its processes by that environment, would not see the program. Windows has a process
// whole when CreateProcess returns, so the start waits for it (a program that ends at once
// ends the wait too).
void awaitEnvironmentLaidOut(pid_t pid) {
  const std::string environPath = "/proc/" + std::to_string(pid) + "/environ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hasContent(environPath) == false && hostProcessAlive(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// One message on the start pipe.
struct SpawnNote {
  enum Kind : int { programPid = 1, execErrno = 2 };
  int kind;
  int value;
};

// An intermediate child makes a new session and forks the program, then exits, so the program
// is never the caller's child (no zombie for a caller that does not reap it) and never in its
// process group. The pipe carries the program's pid (from the intermediate child) and, should
// exec fail, its errno (from the program's process): two tagged notes in either order, each one
// write small enough to arrive whole.
Result<Spawned> spawnDetached(const std::string& image, std::vector<std::string> argv, std::vector<std::string> env,
                              const std::string& cwd, const std::string& logPath) {
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return fail("winsim: open " + logPath + ": " + detail::errnoText(errno));
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) {
    const int err = errno;
    ::close(logFd);
    return fail("winsim: open /dev/null: " + detail::errnoText(err));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(logFd);
    ::close(nullFd);
    return fail("winsim: pipe: " + detail::errnoText(err));
  }
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  const pid_t mid = ::fork();
  if (mid == 0) {
    // Only async-signal-safe calls from here on: the caller may have other threads.
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
      ::dup2(nullFd, 0);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      if (::chdir(cwd.c_str()) != 0) {
        // Stay where we are: the folder is only the working directory Windows would give.
      }
      closeOnExecAbove2();
      ::execve(image.c_str(), argp.data(), envp.data());
      const SpawnNote failed{SpawnNote::execErrno, errno};
      writeExact(fds[1], &failed, sizeof failed);
      ::_exit(127);
    }
    const SpawnNote started{SpawnNote::programPid, child > 0 ? child : -errno};
    writeExact(fds[1], &started, sizeof started);
    ::_exit(0);
  }
  const int forkErr = errno;
  ::close(fds[1]);
  ::close(logFd);
  ::close(nullFd);
  if (mid < 0) {
    ::close(fds[0]);
    return fail("winsim: fork: " + detail::errnoText(forkErr));
  }
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  // Until the end of the pipe: the program's copy closes at a successful exec.
  pid_t pid = -1;
  bool gotPid = false;
  int execErr = 0;
  bool execFailed = false;
  for (SpawnNote note{}; readExact(fds[0], &note, sizeof note);) {
    if (note.kind == SpawnNote::programPid) {
      gotPid = true;
      pid = note.value;
    } else if (note.kind == SpawnNote::execErrno) {
      execFailed = true;
      execErr = note.value;
    }
  }
  ::close(fds[0]);
  if (!gotPid) return fail("winsim: the starter of " + image + " ended before it forked");
  if (pid <= 0) return fail("winsim: fork: " + detail::errnoText(-pid));
  if (execFailed) {
    if (execErr == ENOENT || execErr == ENOTDIR) return fail(errFileNotFound);
    return fail("winsim: exec " + image + ": " + detail::errnoText(execErr));
  }
  if (!env.empty()) awaitEnvironmentLaidOut(pid);
  return Spawned{pid};
}

}  // namespace vk::winsim
