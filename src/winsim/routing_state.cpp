#include "winsim/routing_state.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "winsim/change_counter.h"
#include "winsim/state.h"

namespace vk::winsim {
namespace {

// File systems stamp times from a coarse clock (a scheduler tick at worst); a document younger
// than this could be replaced by one with the same stamps. Without the change counter such a
// document is not trusted yet.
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
  std::string path;  // network.json of dir
  // Null where the counter cannot be mapped; the settle time then guards.
  std::shared_ptr<SharedChangeCounter> counter;
  std::uint64_t changes = 0;
  FileIdentity identity;
  std::shared_ptr<const SimRoutingState> state;
};

std::mutex cacheMutex;
Cached cache;  // guarded by cacheMutex; one machine per process is the rule

Result<std::shared_ptr<const SimRoutingState>> parse(const Machine& machine) {
  auto network = machine.readState(Doc::network);
  if (!network) return fail(network.error());
  auto state = std::make_shared<SimRoutingState>();
  state->routes = simIPv4Routes(*network);
  state->addresses = simInterfaceAddresses(*network);
  return std::shared_ptr<const SimRoutingState>(std::move(state));
}

}  // namespace

Result<std::shared_ptr<const SimRoutingState>> simRoutingState(const std::string& machineDir) {
  std::shared_ptr<SharedChangeCounter> counter;
  std::string path;
  {
    std::lock_guard lock(cacheMutex);
    if (cache.dir == machineDir) {
      counter = cache.counter;
      path = cache.path;
    }
  }
  if (path.empty()) {
    path = Machine::at(machineDir).docPath(Doc::network);
    auto opened = SharedChangeCounter::open(Machine::at(machineDir).networkChangesPath());
    if (opened) counter = std::move(*opened);
  }
  // Read before the identity, and both before the document: a change racing the read moves
  // one of them, so the next call reads again rather than keeping older content under a
  // newer stamp.
  const std::uint64_t changes = counter ? counter->value() : 0;
  FileIdentity identity;
  const bool known = identityOf(path, identity);
  if (known) {
    std::lock_guard lock(cacheMutex);
    if (cache.state && cache.dir == machineDir && cache.changes == changes && cache.identity == identity) {
      return cache.state;
    }
  }
  Result<std::shared_ptr<const SimRoutingState>> state = fail("winsim: no routing state");
  if (known) {
    // Documents are replaced whole by rename: a present one is read without the machine lock.
    state = parse(Machine::at(machineDir));
  } else {
    auto machine = Machine::open(machineDir);
    if (!machine) return fail(machine.error());
    state = parse(*machine);
  }
  if (!state) return state;
  const bool settled = known && (counter || (wallClockNs() - identity.modifiedNs >= kSettleTime.count() &&
                                             wallClockNs() - identity.changedNs >= kSettleTime.count()));
  std::lock_guard lock(cacheMutex);
  if (settled) {
    cache = {machineDir, path, counter, changes, identity, *state};
  } else if (cache.dir == machineDir) {
    cache.state.reset();
  }
  return state;
}

Result<const SimRoutingState*> simRoutingStateOfThisThread(const std::string& machineDir) {
  // Kept per thread, so that the common case takes neither the shared lock nor a reference
  // count that all the threads would fight over.
  struct Seen {
    bool reusable = false;  // stamps of a settled document, as the shared cache took them
    std::string dir, path;
    std::shared_ptr<SharedChangeCounter> counter;
    std::uint64_t changes = 0;
    FileIdentity identity;
    std::shared_ptr<const SimRoutingState> state;
  };
  thread_local Seen seen;
  if (seen.reusable && seen.dir == machineDir) {
    const std::uint64_t changes = seen.counter->value();
    FileIdentity identity;
    if (changes == seen.changes && identityOf(seen.path, identity) && identity == seen.identity) {
      return seen.state.get();
    }
  }
  seen = {};
  auto state = simRoutingState(machineDir);
  if (!state) return fail(state.error());
  seen.state = std::move(*state);
  std::lock_guard lock(cacheMutex);
  if (cache.state == seen.state && cache.counter) {
    seen.reusable = true;
    seen.dir = cache.dir;
    seen.path = cache.path;
    seen.counter = cache.counter;
    seen.changes = cache.changes;
    seen.identity = cache.identity;
  }
  return seen.state.get();
}

}  // namespace vk::winsim
