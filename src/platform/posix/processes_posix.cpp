// Processes and the TCP table of the simulated machine (see winsim/machine_processes.h for
// which processes belong to it).
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/processes.h"
#include "winsim/machine_processes.h"
#include "winsim/process_table.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{20};

// A simulated process, or a real one where the kernel gives no process descriptor: looked at
// until it is gone.
class PollingWait final : public ProcessWaitHandle {
 public:
  PollingWait(winsim::Machine machine, pid_t pid) : machine_(std::move(machine)), pid_(pid) {}
  ProcessWaitResult waitForExit(std::chrono::milliseconds timeout) override {
    const auto until = SteadyClock::now() + timeout;
    for (;;) {
      if (!winsim::findMachineProcess(machine_, pid_)) return ProcessWaitResult::ended;
      if (SteadyClock::now() >= until) return ProcessWaitResult::timedOut;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

 private:
  winsim::Machine machine_;
  pid_t pid_;
};

// A real process through its pidfd, which turns readable when the process ends (reaped or not).
class DescriptorWait final : public ProcessWaitHandle {
 public:
  explicit DescriptorWait(int fd) : fd_(fd) {}
  ~DescriptorWait() override { ::close(fd_); }
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;

  ProcessWaitResult waitForExit(std::chrono::milliseconds timeout) override {
    const auto until = SteadyClock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (n > 0) return ProcessWaitResult::ended;
      if (n == 0) return ProcessWaitResult::timedOut;
      if (errno != EINTR) return ProcessWaitResult::failed;
    }
  }

 private:
  int fd_;
};

}  // namespace

Result<std::vector<ProcessSnapshotEntry>> snapshotProcesses() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto doc = machine->readState(winsim::Doc::processes);
  if (!doc) return fail(doc.error());
  std::vector<ProcessSnapshotEntry> out;
  for (winsim::SimProcess& p : winsim::simProcesses(*doc)) out.push_back({p.pid, std::move(p.name)});
  return out;
}

std::string processImagePath(std::uint32_t pid) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine || pid > 0x7fffffff) return {};
  auto process = winsim::findMachineProcess(*machine, static_cast<pid_t>(pid));
  return process ? process->imagePath.value_or("") : std::string();
}

Result<std::unique_ptr<ProcessWaitHandle>> openProcessForWait(std::uint32_t pid) {
  // ERROR_INVALID_PARAMETER: what OpenProcess says of an id without a process.
  const Error gone("The parameter is incorrect.");
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  if (pid == 0 || pid > 0x7fffffff) return fail(gone);
  const auto id = static_cast<pid_t>(pid);
  auto process = winsim::findMachineProcess(*machine, id);
  if (!process) return fail(gone);
  if (!process->simulated) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
    if (fd >= 0) {
      // The id may have been taken by another program since it was looked up.
      if (!winsim::findMachineProcess(*machine, id)) {
        ::close(fd);
        return fail(gone);
      }
      return std::unique_ptr<ProcessWaitHandle>(std::make_unique<DescriptorWait>(fd));
    }
    if (errno == ESRCH) return fail(gone);
  }
  return std::unique_ptr<ProcessWaitHandle>(std::make_unique<PollingWait>(std::move(*machine), id));
}

// Where the service manager starts a service.
std::string currentDirectory() { return "C:\\Windows\\system32"; }

std::uint32_t extendedTCPTableOwnerPID(std::uint8_t* buffer, std::uint32_t& size) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return 13;  // ERROR_INVALID_DATA
  return winsim::simExtendedTCPTable(*machine, buffer, size);
}

}  // namespace vk::platform
