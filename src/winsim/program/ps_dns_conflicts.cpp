/*
 * Answers two diagnostic scripts with JSON built from the simulated machine: one describes a
 * process and its services, the other the network sharing in use. Both read a state document first
 * and stop with an error if that fails, then prefer a prepared fixture found in it. Without a
 * fixture they assemble a record with the same set of keys on each run, filling what the model
 * does not hold with empty values. The service helpers feed both paths, translating stored states
 * and start types into WMI wording.
 */
#include "winsim/program/ps_dns_conflicts.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "winsim/process_table.h"
#include "winsim/service_manager.h"

namespace vk::winsim {
namespace ps_dns_conflicts_program {

using json = nlohmann::ordered_json;

// Only the first "# pid: " line counts; if its value is bad, later lines are not tried.
std::optional<std::int64_t> pidLine(const std::vector<std::string_view>& body) {
  constexpr std::string_view prefix = "# pid: ";
  for (std::string_view line : body) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(prefix)) continue;
    line.remove_prefix(prefix.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    std::int64_t pid = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    // Requires the number to use up the whole text, so "12x" is rejected although from_chars reads
    // 12 from it. Empty text and values beyond 64 bits fail through ec.
    if (ec == std::errc() && end == line.data() + line.size()) return pid;
    return std::nullopt;
  }
  return std::nullopt;
}

// Win32_Service's words for the state and the start mode.
std::string wmiState(std::uint32_t state) {
  switch (state) {
    case kServiceRunning:
      return "Running";
    case kServiceStartPending:
      return "Start Pending";
    case kServiceStopPending:
      return "Stop Pending";
    case kServicePaused:
      return "Paused";
    // Takes in the stopped state and every state not listed above.
    default:
      return "Stopped";
  }
}

std::string wmiStartMode(const std::string& startType) {
  if (startType == "auto") return "Auto";
  if (startType == "disabled") return "Disabled";
  if (startType == "boot") return "Boot";
  if (startType == "system") return "System";
  // Any start type not named above reads as Manual, including an empty one.
  return "Manual";
}

json dependency(const ServiceRecord& s) {
  return {{"name", s.name},
          {"display_name", s.displayName},
          {"description", s.description},
          {"status", wmiState(s.status.state)},
          {"start_mode", wmiStartMode(s.startType)}};
}

// The service records of the database; those that do not parse are left out.
std::vector<ServiceRecord> serviceRecords(const Machine& machine) {
  std::vector<ServiceRecord> out;
  auto doc = machine.readState(Doc::services);
  // An unreadable document or one without a "services" array gives an empty list, so callers
  // report no services instead of failing.
  if (!doc || !doc->contains("services") || !(*doc)["services"].is_array()) return out;
  for (const json& item : (*doc)["services"]) {
    if (auto record = parseServiceRecord(item)) out.push_back(std::move(*record));
  }
  return out;
}

// Lists the services hosted by the pid, and for each one scans all records to resolve its
// dependencies in both directions. If B depends on A, then A's entry shows B under
// dependent_services and B's entry shows A under required_services. Only direct links are
// followed.
json servicesOf(const Machine& machine, std::int64_t pid) {
  const std::vector<ServiceRecord> all = serviceRecords(machine);
  json out = json::array();
  for (const ServiceRecord& s : all) {
    // A stopped service is left out even if its record still carries this pid.
    if (s.status.state == kServiceStopped || s.status.pid != pid) continue;
    json required = json::array(), dependent = json::array();
    for (const ServiceRecord& other : all) {
      for (const std::string& d : s.dependencies) {
        // Names are compared without ASCII case. A dependency with no parsed record behind it is
        // left out, as there are no details to show.
        if (equalFoldASCII(d, other.name)) required.push_back(dependency(other));
      }
      for (const std::string& d : other.dependencies) {
        if (equalFoldASCII(d, s.name)) dependent.push_back(dependency(other));
      }
    }
    out.push_back(
        {{"name", s.name},
         {"display_name", s.displayName},
         {"description", s.description},
         {"state", wmiState(s.status.state)},
         {"start_mode", wmiStartMode(s.startType)},
         {"required_services", required},
         {"dependent_services", dependent},
         {"can_stop", (s.status.controlsAccepted & kAcceptStop) != 0},
         {"start_name", s.serviceStartName},
         {"path_name", s.binaryPathName},
         {"process_id", pid},
         {"trigger_info", "[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: " + s.name},
         {"failure_info", "[SC] QueryServiceConfig2 SUCCESS\n\nSERVICE_NAME: " + s.name +
                              "\n        RESET_PERIOD (in seconds)    : 0\n        REBOOT_MESSAGE               : "
                              "\n        COMMAND_LINE                 :"}});
  }
  return out;
}

void printObject(const StandInContext& ctx, const json& value) { ctx.out(value.dump() + "\r\n"); }

}  // namespace ps_dns_conflicts_program

// Tries the fixture, then the process table, then fails with exit code 1.
int psDNSConflictProcess(const StandInContext& ctx, const std::vector<std::string_view>& body) {
  using namespace ps_dns_conflicts_program;
  const std::optional<std::int64_t> pid = pidLine(body);
  if (!pid) {
    ctx.err("winsim: the script \"dns-conflict-process\" has no \"# pid:\" line\r\n");
    return 1;
  }
  auto processes = ctx.machine().readState(Doc::processes);
  if (!processes) {
    ctx.err(processes.error().message() + "\r\n");
    return 1;
  }
  const std::string key = std::to_string(*pid);
  // JSON object keys are strings, hence the pid as text. This lookup comes before the process
  // table, so a fixture can describe a pid that is not in the table and overrides one that is.
  if (auto fixtures = processes->find("conflictInspections");
      fixtures != processes->end() && fixtures->is_object() && fixtures->contains(key)) {
    printObject(ctx, (*fixtures)[key]);
    return 0;
  }
  for (const SimProcess& p : simProcesses(*processes)) {
    if (static_cast<std::int64_t>(p.pid) != *pid) continue;
    const std::string path = p.imagePath.value_or("");
    // The command line is the quoted image path, or the bare process name when no path is known.
    // Quotes keep a path with spaces in one piece.
    printObject(ctx, {{"pid", p.pid},
                      {"parent_pid", 0},
                      {"session_id", 0},
                      {"name", p.name},
                      {"path", path},
                      {"command_line", path.empty() ? p.name : "\"" + path + "\""},
                      {"owner", ""},
                      {"started_at", ""},
                      {"company", ""},
                      {"description", ""},
                      {"signer", ""},
                      {"signature_status", "Unknown"},
                      {"microsoft", false},
                      {"services", servicesOf(ctx.machine(), *pid)},
                      {"startup_entries", json::array()}});
    return 0;
  }
  ctx.err("Exception : process " + key + " not found\r\nAt line:1 char:1\r\n");
  return 1;
}

int psDNSConflictUsage(const StandInContext& ctx) {
  using namespace ps_dns_conflicts_program;
  auto machine = ctx.machine().readState(Doc::machine);
  if (!machine) {
    ctx.err(machine.error().message() + "\r\n");
    return 1;
  }
  // A value that is not an object is ignored, and the default record is printed instead.
  if (auto fixture = machine->find("conflictUsage"); fixture != machine->end() && fixture->is_object()) {
    printObject(ctx, *fixture);
    return 0;
  }
  // Stays empty when the machine has no such service, which differs from "Stopped" for one that
  // exists but is not running.
  std::string hotspot;
  for (const ServiceRecord& s : serviceRecords(ctx.machine())) {
    if (equalFoldASCII(s.name, "icssvc")) hotspot = wmiState(s.status.state);
  }
  printObject(ctx, {{"sharing_connections", json::array()},
                    {"nats", json::array()},
                    {"hns_networks", json::array()},
                    {"relevant_adapters", json::array()},
                    {"hosted_network", ""},
                    {"mobile_hotspot_state", hotspot},
                    {"query_errors", json::array()}});
  return 0;
}

}  // namespace vk::winsim
