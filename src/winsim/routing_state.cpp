#include "winsim/routing_state.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "winsim/change_counter.h"
#include "winsim/state.h"
#include "winsim/state_files.h"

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

// The record of a document's routing state, beside it: what the document's writer parsed, for
// the readers of every process to take without parsing it again.
constexpr char kRecordMagic[8] = {'V', 'K', 'R', 'O', 'U', 'T', 'E', '2'};
constexpr std::size_t kRecordMaxBytes = 16u << 20;

struct RecordHeader {
  char magic[8];
  std::uint64_t changes;  // the counter once the document's write is complete
  FileIdentity identity;  // of the document it was made from
  std::uint32_t routes;
  std::uint32_t addresses;
};
struct PackedRoute {
  std::uint8_t destination[4];
  std::uint8_t nextHop[4];
  std::uint32_t ifIndex;
  std::int32_t prefixLength;
  std::int32_t metric;
  std::int32_t interfaceMetric;
  std::uint32_t onLink;
};
struct PackedAddress {
  std::uint32_t ifIndex;
  std::uint8_t address[4];
  std::int32_t prefixLength;
};
static_assert(std::is_trivially_copyable_v<RecordHeader> && std::is_trivially_copyable_v<PackedRoute> &&
              std::is_trivially_copyable_v<PackedAddress>);

std::string recordPath(const std::string& machineDir) { return machineDir + "/network.routes"; }

template <class T>
void append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The recorded state when it was made from exactly this document at this count; none otherwise.
std::shared_ptr<const SimRoutingState> recordedState(const std::string& machineDir, const FileIdentity& identity,
                                                     std::uint64_t changes) {
  auto bytes = detail::readFileIfExists(recordPath(machineDir), kRecordMaxBytes);
  if (!bytes || !*bytes || (*bytes)->size() < sizeof(RecordHeader)) return nullptr;
  const std::string& data = **bytes;
  RecordHeader header{};
  std::memcpy(&header, data.data(), sizeof header);
  if (std::memcmp(header.magic, kRecordMagic, sizeof kRecordMagic) != 0 || header.changes != changes ||
      !(header.identity == identity) ||
      data.size() != sizeof header + std::size_t{header.routes} * sizeof(PackedRoute) +
                         std::size_t{header.addresses} * sizeof(PackedAddress)) {
    return nullptr;
  }
  auto state = std::make_shared<SimRoutingState>();
  std::size_t at = sizeof header;
  for (std::uint32_t i = 0; i < header.routes; ++i, at += sizeof(PackedRoute)) {
    PackedRoute r{};
    std::memcpy(&r, data.data() + at, sizeof r);
    SimRoute route;
    std::memcpy(route.destination.data(), r.destination, 4);
    std::memcpy(route.nextHop.data(), r.nextHop, 4);
    route.ifIndex = r.ifIndex;
    route.prefixLength = r.prefixLength;
    route.metric = r.metric;
    route.interfaceMetric = r.interfaceMetric;
    route.onLink = r.onLink != 0;
    state->routes.push_back(route);
  }
  for (std::uint32_t i = 0; i < header.addresses; ++i, at += sizeof(PackedAddress)) {
    PackedAddress a{};
    std::memcpy(&a, data.data() + at, sizeof a);
    SimInterfaceAddress address;
    address.ifIndex = a.ifIndex;
    std::memcpy(address.address.data(), a.address, 4);
    address.prefixLength = a.prefixLength;
    state->addresses.push_back(address);
  }
  return state;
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

Status recordSimRoutingState(const std::string& machineDir, const nlohmann::ordered_json& network,
                             std::uint64_t changes) {
  RecordHeader header{};
  std::memcpy(header.magic, kRecordMagic, sizeof kRecordMagic);
  header.changes = changes;
  if (!identityOf(Machine::at(machineDir).docPath(Doc::network), header.identity)) {
    return fail("winsim: no network document to record");
  }
  const std::vector<SimRoute> routes = simIPv4Routes(network);
  const std::vector<SimInterfaceAddress> addresses = simInterfaceAddresses(network);
  header.routes = static_cast<std::uint32_t>(routes.size());
  header.addresses = static_cast<std::uint32_t>(addresses.size());
  std::string out;
  out.reserve(sizeof header + routes.size() * sizeof(PackedRoute) + addresses.size() * sizeof(PackedAddress));
  append(out, header);
  for (const SimRoute& r : routes) {
    PackedRoute packed{};
    std::memcpy(packed.destination, r.destination.data(), 4);
    std::memcpy(packed.nextHop, r.nextHop.data(), 4);
    packed.ifIndex = r.ifIndex;
    packed.prefixLength = r.prefixLength;
    packed.metric = r.metric;
    packed.interfaceMetric = r.interfaceMetric;
    packed.onLink = r.onLink ? 1 : 0;
    append(out, packed);
  }
  for (const SimInterfaceAddress& a : addresses) {
    PackedAddress packed{};
    packed.ifIndex = a.ifIndex;
    std::memcpy(packed.address, a.address.data(), 4);
    packed.prefixLength = a.prefixLength;
    append(out, packed);
  }
  return detail::writeFileReplacing(recordPath(machineDir), out);
}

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
  // The writer's record of this very document, else the document itself.
  std::shared_ptr<const SimRoutingState> recorded =
      known && counter ? recordedState(machineDir, identity, changes) : nullptr;
  Result<std::shared_ptr<const SimRoutingState>> state = recorded;
  if (!recorded && known) {
    // Documents are replaced whole by rename: a present one is read without the machine lock.
    state = parse(Machine::at(machineDir));
  } else if (!recorded) {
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
