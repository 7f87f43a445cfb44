// Working-set limits of the simulated machine's processes.
#include <nlohmann/json.hpp>

#include "platform/working_set.h"
#include "winsim/state.h"
#include "winsim/working_set.h"

namespace vk::platform {
namespace {

// Keeps only the machine and the pid, no copy of the limits: both methods go back to the processes
// document on each call, so a size set through one object is what the next query reads.
class SimQuotaProcess final : public QuotaProcess {
 public:
  SimQuotaProcess(winsim::Machine machine, std::uint32_t pid) : machine_(std::move(machine)), pid_(pid) {}

  Result<WorkingSetSize> workingSetSize() override {
    auto doc = machine_.readState(winsim::Doc::processes);
    if (!doc) return fail(doc.error());
    auto ws = winsim::simWorkingSetSize(*doc, pid_);
    if (!ws) return fail(ws.error());
    return WorkingSetSize{ws->minimum, ws->maximum};
  }

  // The change runs inside withState on the document it hands over, and the lambda returns the
  // simulation's own status, so a refusal is passed to withState rather than dropped.
  Status setWorkingSetSize(std::uint64_t minimum, std::uint64_t maximum, std::uint32_t flags) override {
    return machine_.withState(winsim::Doc::processes, [&](nlohmann::ordered_json& doc) {
      return winsim::simSetWorkingSetSize(doc, pid_, minimum, maximum, flags);
    });
  }

 private:
  winsim::Machine machine_;
  std::uint32_t pid_;
};

}  // namespace

// Checks the pid against the processes document before building the object, so a refused pid gives
// an error here and no handle. A failure to open the machine or read its state returns earlier,
// with its own error.
Result<std::unique_ptr<QuotaProcess>> openProcessForQuota(std::uint32_t pid) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto doc = machine->readState(winsim::Doc::processes);
  if (!doc) return fail(doc.error());
  if (auto st = winsim::simOpenProcessForQuota(*doc, pid); !st) return fail(st.error());
  return std::make_unique<SimQuotaProcess>(*machine, pid);
}

// The service runs as LocalSystem, which holds the privilege.
Status enableWorkingSetPrivilege() { return {}; }

}  // namespace vk::platform
