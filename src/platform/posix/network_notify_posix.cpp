// The change notifications over the simulated machine: the network document is watched by a
// thread of each registration, and a new version of it raises what Windows would raise for the
// difference (winsim/network_changes.h). Any process that changes the machine is seen.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/network_notify.h"
#include "platform/posix/network_rows_posix.h"
#include "winsim/network_changes.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;

// What tells one version of the document from the next: it is replaced, never written in place.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtimeNs = 0;
  off_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

class SimChangeWatch final : public NetworkChangeRegistration {
 public:
  using ChangesFn = std::function<void(const winsim::SimNetworkChanges&)>;

  SimChangeWatch(winsim::Machine machine, json baseline, ChangesFn onChanges)
      : machine_(std::move(machine)), last_(std::move(baseline)), onChanges_(std::move(onChanges)) {
    stamp_ = stampOf(machine_.docPath(winsim::Doc::network));
    thread_ = std::thread([this] { run(); });
  }
  ~SimChangeWatch() override { cancel(); }

  void cancel() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    // A callback that cancels its own registration cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      cv_.wait_for(lock, kPollInterval, [this] { return stopped_; });
      if (stopped_) return;
      lock.unlock();
      poll();
      lock.lock();
    }
  }

  void poll() {
    const FileStamp stamp = stampOf(machine_.docPath(winsim::Doc::network));
    if (stamp == stamp_) return;
    auto now = machine_.readState(winsim::Doc::network);
    if (!now) return;  // a torn read is retried at the next poll
    stamp_ = stamp;
    const winsim::SimNetworkChanges changes = winsim::simNetworkChanges(last_, *now);
    last_ = std::move(*now);
    onChanges_(changes);
  }

  winsim::Machine machine_;
  json last_;
  FileStamp stamp_;
  ChangesFn onChanges_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

Result<std::unique_ptr<NetworkChangeRegistration>> watchSimNetwork(SimChangeWatch::ChangesFn onChanges) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto baseline = machine->readState(winsim::Doc::network);
  if (!baseline) return fail(baseline.error());
  return std::unique_ptr<NetworkChangeRegistration>(
      std::make_unique<SimChangeWatch>(*machine, std::move(*baseline), std::move(onChanges)));
}

}  // namespace

Result<std::unique_ptr<NetworkChangeRegistration>> notifyIpInterfaceChange(InterfaceChangeFn callback) {
  if (!callback) return fail("The parameter is incorrect.");
  return watchSimNetwork([callback = std::move(callback)](const winsim::SimNetworkChanges& changes) {
    for (int i = 0; i < changes.interfaceChanges; ++i) callback();
  });
}

Result<std::unique_ptr<NetworkChangeRegistration>> notifyRouteChange2(RouteChangeFn callback) {
  if (!callback) return fail("The parameter is incorrect.");
  return watchSimNetwork([callback = std::move(callback)](const winsim::SimNetworkChanges& changes) {
    for (const winsim::SimRouteRow& r : changes.routeChanges) {
      if (auto row = forwardRowOf(r)) callback(&*row);
    }
  });
}

}  // namespace vk::platform
