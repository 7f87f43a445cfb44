#include "winsim/routing_state.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "winsim/state.h"

namespace vk::winsim {
namespace {

// File systems stamp times from a coarse clock (a scheduler tick at worst); a document younger
// than this could be replaced by one with the same stamps, so it is not trusted yet.
constexpr std::chrono::nanoseconds kSettleTime = std::chrono::milliseconds(100);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool identityOf(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out = {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  return true;
}

std::int64_t wallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

struct Cached {
  std::string dir;
  FileIdentity identity;
  std::shared_ptr<const SimRoutingState> state;
};

std::mutex cacheMutex;
Cached cache;  // guarded by cacheMutex; one machine per process is the rule

}  // namespace

Result<std::shared_ptr<const SimRoutingState>> simRoutingState(const std::string& machineDir) {
  const std::string path = Machine::at(machineDir).docPath(Doc::network);
  FileIdentity before;
  if (identityOf(path, before)) {
    std::lock_guard lock(cacheMutex);
    if (cache.state && cache.dir == machineDir && cache.identity == before) return cache.state;
  }
  // Stamped before the read: a change racing the read gives a new identity, so the next call
  // reads again rather than keeping older content under a newer name.
  auto machine = Machine::open(machineDir);
  if (!machine) return fail(machine.error());
  const bool known = identityOf(path, before);
  auto network = machine->readState(Doc::network);
  if (!network) return fail(network.error());
  auto state = std::make_shared<SimRoutingState>();
  state->routes = simIPv4Routes(*network);
  state->addresses = simInterfaceAddresses(*network);
  const bool settled = known && wallClockNs() - before.modifiedNs >= kSettleTime.count() &&
                       wallClockNs() - before.changedNs >= kSettleTime.count();
  std::lock_guard lock(cacheMutex);
  if (settled) {
    cache = {machineDir, before, state};
  } else if (cache.dir == machineDir) {
    cache.state.reset();
  }
  return std::shared_ptr<const SimRoutingState>(std::move(state));
}

}  // namespace vk::winsim
