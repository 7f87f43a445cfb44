// The session objects over the simulated machine: a mutex is an exclusive lock on a file, an
// event a local datagram socket, both in <state>/sessions. A lock dies with its process, so a
// crashed owner's mutex is free for the next copy at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/posix/windows_errors.h"
#include "platform/session_objects.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr std::uint32_t kDefaultSession = 1;

// "Local\Name" -> <state>/sessions/Local_Name<ext>.
Result<std::string> objectPath(const std::string& name, const char* ext) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    return fail(Error(objectNameInvalid));
  }
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  std::string file;
  for (char c : name) file += (c == '\\' || c == '/') ? '_' : c;
  const std::string dir = machine->dir() + "/sessions";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir + "/" + file + ext;
}

Error errnoError(int err) { return Error(posix::windowsErrorText(err)); }

bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

class PosixSessionObjects final : public SessionObjects {
 public:
  Result<CreatedMutex> createMutex(const std::string& name) override {
    auto path = objectPath(name, ".lock");
    if (!path) return fail(path.error());
    // Close-on-exec: a child must not inherit the lock and keep the mutex alive.
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errnoError(errno));
    if (tryLock(fd)) return CreatedMutex{fd, false};
    if (errno != EWOULDBLOCK) {
      const int err = errno;
      ::close(fd);
      return fail(errnoError(err));
    }
    return CreatedMutex{fd, true};
  }

  std::uint32_t waitMutex(ObjectHandle mutex, std::uint32_t ms) override {
    const int fd = static_cast<int>(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (tryLock(fd)) return kWaitObject0;
      if (errno != EWOULDBLOCK && errno != EINTR) return kWaitFailed;
      if (std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
      std::this_thread::sleep_for(kLockPoll);
    }
  }

  void releaseMutex(ObjectHandle mutex) override {
    if (mutex == 0) return;
    ::flock(static_cast<int>(mutex), LOCK_UN);
    ::close(static_cast<int>(mutex));
  }

  void closeMutex(ObjectHandle mutex) override {
    if (mutex != 0) ::close(static_cast<int>(mutex));
  }

  Result<ObjectHandle> createEvent(const std::string& name) override {
    auto path = objectPath(name, ".sock");
    if (!path) return fail(path.error());
    sockaddr_un addr{};
    if (path->size() >= sizeof(addr.sun_path)) return fail("event path too long: " + *path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errnoError(errno));
    // Only the mutex owner makes the event, so a socket file left here belongs to a dead owner.
    ::unlink(path->c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(errnoError(err));
    }
    std::lock_guard guard(mu_);
    paths_[fd] = *path;
    return fd;
  }

  bool signalEvent(const std::string& name) override {
    auto path = objectPath(name, ".sock");
    if (!path) return false;
    sockaddr_un addr{};
    if (path->size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const char signal = 1;
    const bool sent =
        ::sendto(fd, &signal, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 1;
    ::close(fd);
    return sent;
  }

  std::uint32_t waitEvent(ObjectHandle event) override {
    const int fd = static_cast<int>(event);
    for (;;) {
      if (!open(fd)) return kWaitFailed;
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 200);
      if (n < 0 && errno != EINTR) return kWaitFailed;
      if (n <= 0) continue;
      // A close wakes the poll too; it removed the event before that.
      if (!open(fd) || (p.revents & (POLLERR | POLLNVAL))) return kWaitFailed;
      // Whatever arrives only asks for the window; its content is not looked at.
      char buf[16];
      const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got >= 0) return kWaitObject0;
      if (errno != EAGAIN && errno != EINTR) return kWaitFailed;
    }
  }

  void closeEvent(ObjectHandle event) override {
    if (event == 0) return;
    const int fd = static_cast<int>(event);
    std::string path;
    {
      std::lock_guard guard(mu_);
      auto it = paths_.find(fd);
      if (it == paths_.end()) return;
      path = it->second;
      paths_.erase(it);
    }
    // Wakes a poll in progress; the waiter then sees the event gone.
    ::shutdown(fd, SHUT_RDWR);
    ::unlink(path.c_str());
    ::close(fd);
  }

 private:
  bool open(int fd) {
    std::lock_guard guard(mu_);
    return paths_.contains(fd);
  }

  std::mutex mu_;
  std::map<int, std::string> paths_;
};

}  // namespace

SessionObjects& systemSessionObjects() {
  static auto* objects = new PosixSessionObjects;
  return *objects;
}

// The simulated machine's "session_id" (1 when it has none); 0 when the machine is unreadable.
std::uint32_t currentWindowsSessionID() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return 0;
  auto doc = machine->readState(winsim::Doc::machine);
  if (!doc) return 0;
  const auto it = doc->find("session_id");
  if (it == doc->end()) return kDefaultSession;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace vk::platform
