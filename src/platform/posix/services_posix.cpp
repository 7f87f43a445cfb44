// The dispatcher over the simulated machine. The service manager starts the process with the
// service's name and control FIFO in the environment; the dispatcher connects by marking the
// record, reads control codes from the FIFO on a thread of its own, and writes every status
// report into the record. SIGTERM (a machine going down) arrives as Shutdown.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/services.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// A control line is a decimal code; anything longer is junk and is skipped to its end.
constexpr std::size_t kMaxControlLine = 16;

// Write end of the pipe that carries SIGTERM to the reader thread; -1 when none.
std::atomic<int> sigtermPipe{-1};

extern "C" void onSigterm(int) {
  const int saved = errno;
  const int fd = sigtermPipe.load();
  if (fd >= 0) {
    const char byte = 'T';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

class FD {
 public:
  explicit FD(int fd = -1) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::uint32_t winsimState(ServiceState s) { return static_cast<std::uint32_t>(s); }

bool pendingState(ServiceState s) {
  return s == ServiceState::startPending || s == ServiceState::stopPending || s == ServiceState::continuePending ||
         s == ServiceState::pausePending;
}

class Dispatcher {
 public:
  Dispatcher(winsim::Machine machine, std::string name, int control)
      : machine_(std::move(machine)), name_(std::move(name)), control_(control), pid_(::getpid()) {}

  Status openPipes() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errServiceControllerConnect);
    sigRead_ = fds[0];
    sigWrite_ = fds[1];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errServiceControllerConnect);
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    return {};
  }

  ~Dispatcher() {
    for (int fd : {sigRead_, sigWrite_, stopRead_, stopWrite_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  ServiceControlQueue& queue() { return queue_; }

  void startReader() {
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigtermPipe.store(sigWrite_);
    ::sigaction(SIGTERM, &sa, &previousSigterm_);
    reader_ = std::thread([this] { readControls(); });
  }

  void stopReader() {
    const char byte = 'S';
    (void)!::write(stopWrite_, &byte, 1);
    if (reader_.joinable()) reader_.join();
    ::sigaction(SIGTERM, &previousSigterm_, nullptr);
    sigtermPipe.store(-1);
  }

  void report(const ServiceStatus& status) {
    std::lock_guard lock(mu_);
    checkPoint_ = pendingState(status.state) ? checkPoint_ + 1 : 0;
    current_ = status;
    winsim::ServiceStatusRecord r;
    r.state = winsimState(status.state);
    r.controlsAccepted = status.controlsAccepted;
    r.waitHint = status.waitHintMs;
    r.checkPoint = checkPoint_;
    r.win32ExitCode = status.win32ExitCode;
    r.serviceSpecificExitCode = status.serviceSpecificExitCode;
    // Like SetServiceStatus failing: the service goes on; the manager sees the last report.
    (void)winsim::reportServiceStatus(machine_, name_, pid_, r);
  }

 private:
  void push(std::uint32_t command) {
    ServiceStatus current;
    {
      std::lock_guard lock(mu_);
      current = current_;
    }
    queue_.push({command, current});
  }

  void parse(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (c != '\n') {
        if (line_.size() < kMaxControlLine) {
          line_ += c;
        } else {
          overlong_ = true;
        }
        continue;
      }
      std::uint32_t code = 0;
      const auto [end, ec] = std::from_chars(line_.data(), line_.data() + line_.size(), code);
      if (!overlong_ && !line_.empty() && ec == std::errc() && end == line_.data() + line_.size()) push(code);
      line_.clear();
      overlong_ = false;
    }
  }

  void readControls() {
    for (;;) {
      pollfd fds[3] = {{control_, POLLIN, 0}, {sigRead_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        bool got = false;
        while (::read(sigRead_, buf, sizeof buf) > 0) got = true;
        if (got) push(kServiceControlShutdown);
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char buf[512];
        const ssize_t n = ::read(control_, buf, sizeof buf);
        if (n > 0) parse(buf, static_cast<std::size_t>(n));
      } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
        return;
      }
    }
  }

  winsim::Machine machine_;
  std::string name_;
  int control_;
  std::int64_t pid_;
  int sigRead_ = -1, sigWrite_ = -1, stopRead_ = -1, stopWrite_ = -1;
  struct sigaction previousSigterm_ {};
  std::thread reader_;
  ServiceControlQueue queue_;
  std::mutex mu_;
  ServiceStatus current_;
  std::uint32_t checkPoint_ = 0;
  std::string line_;
  bool overlong_ = false;
};

}  // namespace

// The name given is the one the manager started: an own-process service answers to any
// name, as on Windows.
Status runServiceDispatcher(std::string_view, ServiceHandler handler) {
  const auto name = getEnv(winsim::serviceNameEnv);
  const auto control = getEnv(winsim::serviceControlEnv);
  if (!name || name->empty() || !control || control->empty()) return fail(errServiceControllerConnect);
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(errServiceControllerConnect);
  // Read and write: the FIFO then never reports end of file while the manager has no writer open.
  FD fifo(::open(control->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fifo.get() < 0 || ::fstat(fifo.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return fail(errServiceControllerConnect);
  }
  if (auto connected = winsim::connectServiceProcess(*machine, *name, ::getpid()); !connected) {
    return fail(errServiceControllerConnect);
  }
  Dispatcher d(*machine, *name, fifo.get());
  if (auto st2 = d.openPipes(); !st2) return st2;
  d.startReader();
  const ServiceStatusReporter report = [&d](const ServiceStatus& status) { d.report(status); };
  const ServiceExit exit = handler({*name}, d.queue(), report);
  ServiceStatus stopped;
  stopped.state = ServiceState::stopped;
  stopped.win32ExitCode = exit.serviceSpecific ? kErrorServiceSpecific : exit.exitCode;
  stopped.serviceSpecificExitCode = exit.serviceSpecific ? exit.exitCode : 0;
  d.stopReader();
  d.report(stopped);
  return {};
}

}  // namespace vk::platform
