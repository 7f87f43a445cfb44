/*
 * Runs a simulated Windows service manager on top of one JSON document and real Linux processes.
 * Lookups, edits and status reports work on the services document inside Machine::withState, and a
 * lookup by name first drops deleted services that have stopped. A start spawns the program and
 * records it as START_PENDING; that process then marks itself connected and writes its later
 * states into the same record, while the manager polls for them. Controls go the other way, as
 * decimal lines through a FIFO. Because a process can die without a last report, queries compare
 * the recorded pid and start ticks with /proc before they believe a state other than stopped.
 */
#include "winsim/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.h"
#include "winsim/spawn.h"
#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::steady_clock;

// Pause between two queries in the start, stop and waitForState loops. The deadline is checked
// before the sleep, so a wait can end about this long after its timeout.
constexpr std::chrono::milliseconds kPollInterval{20};
// What the service manager shows right after a start, before the service reports itself.
constexpr std::uint32_t kStartWaitHint = 2000;

struct StateName {
  std::uint32_t state;
  std::string_view name;
};
// Serves both directions: records store the name, the code works with the number. A state without
// a row here would be written as "UNKNOWN", and the record could then no longer be parsed.
constexpr StateName kStateNames[] = {
    {kServiceStopped, "STOPPED"},
    {kServiceStartPending, "START_PENDING"},
    {kServiceStopPending, "STOP_PENDING"},
    {kServiceRunning, "RUNNING"},
    {kServiceContinuePending, "CONTINUE_PENDING"},
    {kServicePausePending, "PAUSE_PENDING"},
    {kServicePaused, "PAUSED"},
};

// Fields of the document are hostile: each is checked for its type, and numbers for their range.
Result<std::uint32_t> u32Field(const json& obj, const char* key, std::uint32_t fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number_unsigned()) {
    // The JSON library keeps a number built from a signed C++ integer as signed even when it is
    // not negative, so 5 may arrive in either form. Negative numbers and fractions end in the
    // error below.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= UINT32_MAX) {
      return static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
    return fail(std::string("winsim: service field \"") + key + "\" is no unsigned 32-bit number");
  }
  const std::uint64_t v = it->get<std::uint64_t>();
  // The range is checked on the 64-bit value, before the cast: 4294967296 would otherwise turn
  // into 0 without notice.
  if (v > UINT32_MAX) return fail(std::string("winsim: service field \"") + key + "\" is out of range");
  return static_cast<std::uint32_t>(v);
}

// A missing field reads as 0, which for a pid means no process and for start ticks means not
// known.
Result<std::int64_t> i64Field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::int64_t{0};
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return fail(std::string("winsim: service field \"") + key + "\" is no integer");
}

// The fallback stands in for a missing field only; a field of another type, null included, is an
// error.
Result<std::string> textField(const json& obj, const char* key, std::string fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_string()) return fail(std::string("winsim: service field \"") + key + "\" is no text");
  return it->get<std::string>();
}

Result<json*> servicesArray(json& doc) {
  if (!doc.is_object()) return fail("winsim: the services document is no object");
  // A document without the list gets an empty one, so callers can append without a special case.
  // The returned pointer leads into doc and holds only as long as that list stays in place.
  if (!doc.contains("services")) doc["services"] = json::array();
  json& list = doc["services"];
  if (!list.is_array()) return fail("winsim: \"services\" of the services document is no list");
  return &list;
}

// Declared ahead because the sweep has to bring a marked service up to date before it can tell
// whether it has stopped.
Result<bool> reconcileLocked(json& item);

// Services deleted while running go once they read as stopped.
Status sweepDeletedLocked(json& list) {
  // No step in the loop header: erase already returns the next element, so each branch moves the
  // iterator itself.
  for (auto it = list.begin(); it != list.end();) {
    const auto marked = it->is_object() ? it->find("markedForDelete") : it->end();
    // Only a boolean true counts as a mark. Items that are no object are stepped over, so one of
    // them does not make every lookup fail.
    if (!it->is_object() || marked == it->end() || !marked->is_boolean() || !marked->get<bool>()) {
      ++it;
      continue;
    }
    // Without this, a marked service whose process died without a final report would keep its last
    // state and its record would never go.
    if (auto changed = reconcileLocked(*it); !changed) return fail(changed.error());
    auto status = parseServiceRecord(*it);
    if (!status) return fail(status.error());
    if (status->status.state == kServiceStopped) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

// The service's item, or null.
Result<json*> findService(json& doc, std::string_view name) {
  auto list = servicesArray(doc);
  if (!list) return fail(list.error());
  // Sweeping before the search frees the name of a deleted service as soon as it has stopped, so a
  // create that follows does not run into the old record.
  if (auto swept = sweepDeletedLocked(**list); !swept) return fail(swept.error());
  for (json& item : **list) {
    if (!item.is_object()) continue;
    auto it = item.find("name");
    // The pointer leads into the list, so it must not be used after an element is added or erased.
    // Items without a text name are passed over.
    if (it != item.end() && it->is_string() && equalFold(it->get_ref<const std::string&>(), name)) return &item;
  }
  // Not found is a success that holds null, which lets create tell a free name from a document it
  // cannot read.
  return static_cast<json*>(nullptr);
}

// Turns null into errServiceDoesNotExist, so callers may dereference the pointer once the result
// is good.
Result<json*> requireService(json& doc, std::string_view name) {
  auto item = findService(doc, name);
  if (!item) return item;
  if (*item == nullptr) return fail(errServiceDoesNotExist);
  return item;
}

// A service deleted while it runs keeps its record until it stops; Windows refuses to change
// its configuration or to create another one of that name meanwhile.
Status refuseIfMarkedForDelete(const json& item) {
  auto record = parseServiceRecord(item);
  if (!record) return fail(record.error());
  if (record->markedForDelete) return fail(errServiceMarkedForDelete);
  return {};
}

// Parses the whole record, so a malformed setting fails here too, not just a malformed status.
Result<ServiceStatusRecord> statusOf(const json& item) {
  auto parsed = parseServiceRecord(item);
  if (!parsed) return fail(parsed.error());
  return parsed->status;
}

// Replaces the whole status object. A caller that wants to keep fields, such as the pid, has to
// copy them into the new status first.
void setStatus(json& item, const ServiceStatusRecord& status) { item["status"] = serviceStatusJSON(status); }

// The fields not set here keep their defaults, which clears pid, start ticks, connected and the
// accepted controls along with the state.
ServiceStatusRecord stoppedStatus(std::uint32_t win32ExitCode, std::uint32_t specificExitCode) {
  ServiceStatusRecord s;
  s.win32ExitCode = win32ExitCode;
  s.serviceSpecificExitCode = specificExitCode;
  return s;
}

// Drivers have no process; a service marked "simulatedProcess" stands for a program the
// simulation only records (its process lives in the processes document).
bool withoutHostProcess(const json& item) {
  auto type = item.find("serviceType");
  // Any shared bit is enough: type 2 has one in common with 0x0B and counts as a driver, while the
  // default 0x10 has none and needs a live process.
  if (type != item.end() && type->is_number_unsigned() && (type->get<std::uint64_t>() & 0x0B) != 0) return true;
  auto simulated = item.find("simulatedProcess");
  return simulated != item.end() && simulated->is_boolean() && simulated->get<bool>();
}

// A record whose process has ended without a final report reads as stopped with
// ERROR_PROCESS_ABORTED. True when the item was changed.
Result<bool> reconcileLocked(json& item) {
  // Changes the item in place, so it must run inside withState on the document that holds the
  // item.
  auto status = statusOf(item);
  if (!status) return fail(status.error());
  if (status->state == kServiceStopped) return false;
  // Must come before the check of the process: with no process to find, such a service would be
  // turned into an aborted one at the first query.
  if (withoutHostProcess(item)) return false;
  if (serviceProcessAlive(status->pid, status->processStartTicks)) return false;
  // The old pid and start ticks go as well, so a process that gets the same pid later cannot be
  // taken for this service.
  setStatus(item, stoppedStatus(kErrorProcessAborted, 0));
  return true;
}

Result<std::string> imagePath(const Machine& machine, const std::string& image) {
  // A leading slash marks a path of the host, which is used as it stands; anything else is mapped
  // by the machine, and a failed mapping is reported as a missing file.
  if (!image.empty() && image.front() == '/') return image;
  auto mapped = machine.hostPath(image);
  if (!mapped) return fail(errFileNotFound);
  return *mapped;
}

// The process environment with the machine's variables and the service's channel put over it.
std::vector<std::string> serviceEnvironment(const Machine& machine, std::string_view name, const std::string& control) {
  auto overrides = machine.processEnv();
  // These two tell the new process which record to report into and which FIFO to read its controls
  // from.
  overrides.emplace_back(serviceNameEnv, std::string(name));
  overrides.emplace_back(serviceControlEnv, control);
  // A service image copied elsewhere (the installed service copy) has no stand-in program
  // beside it; it gets the one the starter uses.
  if (auto program = standInProgramPath()) overrides.emplace_back(programEnv, *program);
  return environmentWith(overrides);
}

Status makeControlFifo(const std::string& path) {
  // mkfifo fails when the path exists, so the old entry goes first; ENOENT is the normal case at a
  // first start. A process that still has the old FIFO open keeps that one and does not see the
  // new one.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("winsim: unlink " + path + ": " + detail::errnoText(errno));
  }
  if (::mkfifo(path.c_str(), 0600) != 0) return fail("winsim: mkfifo " + path + ": " + detail::errnoText(errno));
  return {};
}

// One control line into the FIFO, without blocking: no reader means the process is gone, a
// full FIFO a service that does not read its controls.
Status deliverControl(const std::string& path, std::uint32_t control) {
  // With O_NONBLOCK, opening a FIFO that nobody reads fails with ENXIO; without it the call would
  // hang until a reader came. O_NOFOLLOW refuses a symbolic link in the last part of the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENXIO || errno == ENOENT) return fail(errServiceNotActive);
    return fail("winsim: open " + path + ": " + detail::errnoText(errno));
  }
  struct stat st {};
  // Checked on the open descriptor, so what is tested is what gets written. A regular file at this
  // path would open without error and swallow the control.
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return fail("winsim: " + path + " is no FIFO");
  }
  // At most ten digits and a line feed, so 11 bytes. Writes this short to a FIFO are atomic: the
  // line goes in whole or not at all, and lines of several senders do not mix.
  const std::string line = std::to_string(control) + "\n";
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // Kept because close may overwrite errno before it is looked at below.
  const int err = errno;
  ::close(fd);
  if (n == static_cast<ssize_t>(line.size())) return {};
  if (n < 0 && err == EPIPE) return fail(errServiceNotActive);
  // A full FIFO ends here: the non-blocking write fails with EAGAIN and nothing of the line has
  // been queued.
  return fail(errServiceCannotAcceptControl);
}

}  // namespace

std::uint32_t standInErrorCode(const Error& error) {
  // A zero means the error has no Windows code of its own; passed on as it is, it would read as
  // success.
  const std::uint32_t code = serviceErrorCode(error);
  return code != 0 ? code : 1;
}

std::string_view serviceStateName(std::uint32_t state) {
  for (const StateName& s : kStateNames) {
    if (s.state == state) return s.name;
  }
  return "UNKNOWN";
}

// Exact match, case included, unlike the lookup of service names. The record parser relies on the
// failure to reject unknown states.
Result<std::uint32_t> serviceStateFromName(std::string_view name) {
  for (const StateName& s : kStateNames) {
    if (s.name == name) return s.state;
  }
  return fail("winsim: unknown service state \"" + std::string(name) + "\"");
}

namespace {

// A missing list reads as empty, and one element of the wrong type fails the whole list.
Result<std::vector<std::string>> textListField(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) return fail(std::string("winsim: service field \"") + key + "\" is no list");
  for (const json& v : *it) {
    if (!v.is_string()) return fail(std::string("winsim: service field \"") + key + "\" holds no text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Numbers such as 0 and 1 are not taken for flags; a missing field means false.
Result<bool> flagField(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return fail(std::string("winsim: service field \"") + key + "\" is no flag");
  return it->get<bool>();
}

Status parseServiceSettingsFields(const json& item, ServiceRecord& r) {
  // The fallbacks come from r itself, so the defaults of ServiceRecord are kept in one place.
  auto serviceType = u32Field(item, "serviceType", r.serviceType);
  auto errorControl = u32Field(item, "errorControl", r.errorControl);
  auto group = textField(item, "loadOrderGroup", "");
  auto deps = textListField(item, "dependencies");
  auto account = textField(item, "serviceStartName", r.serviceStartName);
  auto description = textField(item, "description", "");
  auto reset = u32Field(item, "failureResetSeconds", 0);
  auto flag = flagField(item, "failureActionsOnNonCrashFailures");
  auto marked = flagField(item, "markedForDelete");
  // Turns each result into a status and returns the first failure in this order. All of them are
  // checked before the assignments below, which dereference the results.
  for (const Status& st : {serviceType ? Status{} : fail(serviceType.error()),
                           errorControl ? Status{} : fail(errorControl.error()), group ? Status{} : fail(group.error()),
                           deps ? Status{} : fail(deps.error()), account ? Status{} : fail(account.error()),
                           description ? Status{} : fail(description.error()), reset ? Status{} : fail(reset.error()),
                           flag ? Status{} : fail(flag.error()), marked ? Status{} : fail(marked.error())}) {
    if (!st) return st;
  }
  r.serviceType = *serviceType;
  r.errorControl = *errorControl;
  r.loadOrderGroup = *group;
  r.dependencies = *deps;
  r.serviceStartName = *account;
  r.description = *description;
  r.failureResetSeconds = *reset;
  r.failureActionsOnNonCrashFailures = *flag;
  r.markedForDelete = *marked;
  // The actions are appended one by one, so r is half filled when a later action fails; the caller
  // drops r in that case.
  if (auto it = item.find("failureActions"); it != item.end()) {
    if (!it->is_array()) return fail("winsim: service field \"failureActions\" is no list");
    for (const json& a : *it) {
      if (!a.is_object()) return fail("winsim: a failure action is no object");
      // An action without these fields reads as "none" with no delay.
      auto type = textField(a, "type", "none");
      auto delay = u32Field(a, "delayMs", 0);
      if (!type) return fail(type.error());
      if (!delay) return fail(delay.error());
      r.failureActions.push_back({*type, *delay});
    }
  }
  return {};
}

// Writes configuration keys only. Status, failure actions and the delete mark stay as they are,
// which changeConfig depends on; the keys must match those the parser reads.
void putSettings(json& item, const ServiceSettings& s) {
  item["displayName"] = s.displayName;
  item["binaryPathName"] = s.binaryPathName;
  item["startType"] = s.startType;
  item["serviceType"] = s.serviceType;
  item["errorControl"] = s.errorControl;
  item["loadOrderGroup"] = s.loadOrderGroup;
  item["dependencies"] = s.dependencies;
  item["serviceStartName"] = s.serviceStartName;
  item["description"] = s.description;
}

const char* const kStartTypes[] = {"boot", "system", "auto", "demand", "disabled"};

Status checkSettings(const ServiceSettings& s) {
  // A NUL inside the path would cut it short where it is handed on as a C string, so it is refused
  // here.
  if (trimSpace(s.binaryPathName).empty() || s.binaryPathName.find('\0') != std::string::npos) {
    return fail(errInvalidParameter);
  }
  // The record parser takes any text as start type; the fixed list is enforced here, when settings
  // are written.
  for (const char* t : kStartTypes) {
    if (s.startType == t) return {};
  }
  return fail(errInvalidParameter);
}

}  // namespace

Result<ServiceRecord> parseServiceRecord(const json& item) {
  if (!item.is_object()) return fail("winsim: a service record is no object");
  ServiceRecord r;
  auto name = textField(item, "name", "");
  if (!name) return fail(name.error());
  // Checked on reading as well as on creation, because the name becomes a directory name in
  // serviceDir. It comes first since the display name falls back to it.
  if (auto st = validateServiceName(*name); !st) return fail(st.error());
  r.name = *name;
  auto display = textField(item, "displayName", r.name);
  auto path = textField(item, "binaryPathName", "");
  auto start = textField(item, "startType", "demand");
  if (!display) return fail(display.error());
  if (!path) return fail(path.error());
  if (!start) return fail(start.error());
  r.displayName = *display;
  r.binaryPathName = *path;
  r.startType = *start;
  if (auto st = parseServiceSettingsFields(item, r); !st) return fail(st.error());
  auto it = item.find("status");
  // Without a status the defaults hold, so the service reads as stopped with no process.
  if (it == item.end()) return r;
  const json& s = *it;
  if (!s.is_object()) return fail("winsim: the status of service " + r.name + " is no object");
  auto state = textField(s, "state", "STOPPED");
  if (!state) return fail(state.error());
  auto code = serviceStateFromName(*state);
  if (!code) return fail(code.error());
  r.status.state = *code;
  auto pid = i64Field(s, "pid");
  auto ticks = i64Field(s, "processStartTicks");
  if (!pid) return fail(pid.error());
  if (!ticks) return fail(ticks.error());
  r.status.pid = *pid;
  r.status.processStartTicks = *ticks;
  if (auto c = s.find("connected"); c != s.end()) {
    if (!c->is_boolean()) return fail("winsim: service field \"connected\" is no flag");
    r.status.connected = c->get<bool>();
  }
  // Pairs a key with the field it fills, so the five plain counters share one check; a missing one
  // reads as 0.
  struct U32 {
    const char* key;
    std::uint32_t* out;
  };
  for (const U32& f : {U32{"controlsAccepted", &r.status.controlsAccepted}, U32{"waitHint", &r.status.waitHint},
                       U32{"checkPoint", &r.status.checkPoint}, U32{"win32ExitCode", &r.status.win32ExitCode},
                       U32{"serviceSpecificExitCode", &r.status.serviceSpecificExitCode}}) {
    auto v = u32Field(s, f.key, 0);
    if (!v) return fail(v.error());
    *f.out = *v;
  }
  return r;
}

json serviceStatusJSON(const ServiceStatusRecord& s) {
  // The state is stored by name and the rest as plain values; the keys must match what
  // parseServiceRecord looks up, or the field falls back to its default on the next read.
  return json{{"state", serviceStateName(s.state)},
              {"pid", s.pid},
              {"processStartTicks", s.processStartTicks},
              {"connected", s.connected},
              {"controlsAccepted", s.controlsAccepted},
              {"waitHint", s.waitHint},
              {"checkPoint", s.checkPoint},
              {"win32ExitCode", s.win32ExitCode},
              {"serviceSpecificExitCode", s.serviceSpecificExitCode}};
}

Status validateServiceName(std::string_view name) {
  if (name.empty() || name.size() > 256) return fail(errInvalidServiceName);
  for (char c : name) {
    // Plain char may be signed, so a byte such as 0xC3 would compare as negative and count as a
    // control character. As unsigned it is 195 and passes.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return fail(errInvalidServiceName);
  }
  // As directory names these two would make serviceDir point at the services directory itself or
  // at the one above it.
  if (name == "." || name == "..") return fail(errInvalidServiceName);
  return {};
}

Status checkServiceControl(const ServiceStatusRecord& status, std::uint32_t control) {
  if (status.state == kServiceStopped) return fail(errServiceNotActive);
  // Comes before the switch, so while a service is starting or stopping even interrogate is
  // refused.
  if (status.state == kServiceStartPending || status.state == kServiceStopPending) {
    return fail(errServiceCannotAcceptControl);
  }
  std::uint32_t needed = 0;
  switch (control) {
    // Needs no accepted bit, so it passes in the states left at this point whatever the service
    // accepts.
    case kControlInterrogate:
      return {};
    case kControlStop:
      needed = kAcceptStop;
      break;
    case kControlPause:
    case kControlContinue:
      needed = kAcceptPauseContinue;
      break;
    // Only the system sends it on Windows; the simulation lets a test play the machine's shutdown.
    case kControlShutdown:
      needed = kAcceptShutdown;
      break;
    case kControlParamChange:
      needed = kAcceptParamChange;
      break;
    case 7:
    case 8:
    case 9:
    case 10:
      needed = kAcceptNetBindChange;
      break;
    default:
      // User-defined controls are always delivered; the rest do not exist.
      if (control >= 128 && control <= 255) return {};
      return fail(errInvalidParameter);
  }
  // A running service with controlsAccepted 0 fails here for a stop, yet interrogate and codes 128
  // to 255 have already returned above.
  if ((status.controlsAccepted & needed) == 0) return fail(errInvalidServiceControl);
  return {};
}

std::int64_t processStartTicks(std::int64_t pid) {
  // Zero stands for unknown throughout, also when the file is missing or cannot be read as
  // expected.
  if (pid <= 0) return 0;
  auto text = detail::readFileIfExists("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text || !*text) return 0;
  const std::string& s = **text;
  // The name in parentheses may hold anything; the fields start after the last ')'.
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t pos = close + 1;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    // Each pass moves pos to the space before the next field. It starts at the space before field
    // 3, so after the 19 passes for 3 to 21 it stands before field 22.
    pos = s.find(' ', pos + 1);
    if (pos == std::string::npos) return 0;
  }
  try {
    // stoll stops at the first character after the digits, so the rest of the line does no harm;
    // text without digits throws and is caught below.
    return std::stoll(s.substr(pos + 1));
  } catch (...) {
    return 0;
  }
}

bool serviceProcessAlive(std::int64_t pid, std::int64_t startTicks) {
  // The upper limit matches what a pid can hold on Linux, where it is an int.
  if (pid <= 0 || pid > INT_MAX) return false;
  auto text = detail::readFileIfExists("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text || !*text) return false;
  const std::string& s = **text;
  const auto close = s.rfind(')');
  // The state letter follows ") ", two characters after the parenthesis, and the text must reach
  // that far.
  if (close == std::string::npos || close + 2 >= s.size()) return false;
  const char state = s[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  // A pid alone can be reused: with 123 recorded and 900 read now, this is another process. If the
  // process ends between the two reads, the second gives 0 and the answer is still false. Recorded
  // ticks of 0 leave the pid as the only evidence.
  return startTicks == 0 || processStartTicks(pid) == startTicks;
}

// Uses the name as given, and host paths may be case sensitive. start and control therefore pass
// the name from the record, not the caller's spelling.
std::string ServiceManager::serviceDir(std::string_view name) const {
  return machine_.dir() + "/services/" + std::string(name);
}
std::string ServiceManager::controlPath(std::string_view name) const { return serviceDir(name) + "/control"; }
std::string ServiceManager::outputLogPath(std::string_view name) const { return serviceDir(name) + "/output.log"; }

Status ServiceManager::create(std::string_view name, std::string_view binaryPathName) const {
  if (auto st = validateServiceName(name); !st) return st;
  if (trimSpace(binaryPathName).empty() || binaryPathName.find('\0') != std::string_view::npos) {
    return fail(errInvalidParameter);
  }
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto existing = findService(doc, name);
    if (!existing) return fail(existing.error());
    if (*existing != nullptr) {
      // A marked service gets its own error, so the caller can tell a name that will become free
      // from one that is in use.
      if (auto st = refuseIfMarkedForDelete(**existing); !st) return st;
      return fail(errServiceExists);
    }
    // Settings not written here, such as the service type and the account, come from the parser's
    // defaults when the record is read.
    json item = {{"name", std::string(name)},
                 {"displayName", std::string(name)},
                 {"binaryPathName", std::string(binaryPathName)},
                 {"startType", "demand"}};
    setStatus(item, ServiceStatusRecord{});
    (*servicesArray(doc))->push_back(std::move(item));
    return {};
  });
}

Status ServiceManager::create(std::string_view name, const ServiceSettings& settings) const {
  if (auto st = validateServiceName(name); !st) return st;
  if (auto st = checkSettings(settings); !st) return st;
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto existing = findService(doc, name);
    if (!existing) return fail(existing.error());
    if (*existing != nullptr) {
      if (auto st = refuseIfMarkedForDelete(**existing); !st) return st;
      return fail(errServiceExists);
    }
    // The name is written apart because ServiceSettings does not hold one; changeConfig for the
    // same reason cannot rename a service.
    json item = {{"name", std::string(name)}};
    putSettings(item, settings);
    setStatus(item, ServiceStatusRecord{});
    (*servicesArray(doc))->push_back(std::move(item));
    return {};
  });
}

Status ServiceManager::changeConfig(std::string_view name, const ServiceSettings& settings) const {
  if (auto st = checkSettings(settings); !st) return st;
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    if (auto st = refuseIfMarkedForDelete(**item); !st) return st;
    // A running process is left alone; the new command line takes effect at the next start, which
    // reads it from the record.
    putSettings(**item, settings);
    return {};
  });
}

Status ServiceManager::remove(std::string_view name) const {
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    if (auto changed = reconcileLocked(**item); !changed) return fail(changed.error());
    auto record = parseServiceRecord(**item);
    if (!record) return fail(record.error());
    if (record->markedForDelete) return fail(errServiceMarkedForDelete);
    (**item)["markedForDelete"] = true;
    auto list = servicesArray(doc);
    if (!list) return fail(list.error());
    // The sweep decides between the two outcomes: a stopped service is erased in this same call,
    // any other keeps its record and its mark. The item pointer must not be used afterwards.
    return sweepDeletedLocked(**list);
  });
}

Status ServiceManager::setFailureActions(std::string_view name, std::uint32_t resetSeconds,
                                         const std::vector<ServiceFailureAction>& actions) const {
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    if (auto st = refuseIfMarkedForDelete(**item); !st) return st;
    // Replaces the earlier actions as a whole, so an empty vector clears them.
    json list = json::array();
    for (const ServiceFailureAction& a : actions) list.push_back({{"type", a.type}, {"delayMs", a.delayMs}});
    (**item)["failureResetSeconds"] = resetSeconds;
    (**item)["failureActions"] = std::move(list);
    return {};
  });
}

Status ServiceManager::setFailureActionsFlag(std::string_view name, bool onNonCrashFailures) const {
  return machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    if (auto st = refuseIfMarkedForDelete(**item); !st) return st;
    (**item)["failureActionsOnNonCrashFailures"] = onNonCrashFailures;
    return {};
  });
}

Result<ServiceRecord> ServiceManager::query(std::string_view name) const {
  // Holds a failure until the lambda puts the parsed record in; a parse error also comes back
  // through out, not through st.
  Result<ServiceRecord> out = fail(errServiceDoesNotExist);
  auto st = machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    if (auto changed = reconcileLocked(**item); !changed) return fail(changed.error());
    out = parseServiceRecord(**item);
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

Status ServiceManager::start(std::string_view name, std::chrono::milliseconds connectTimeout) const {
  // Takes the record's own spelling out of the lambda: for a record "Demo", start("demo") must
  // still use the directory and the variables of "Demo".
  std::string recordName;
  auto st = machine_.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    // Lets a service whose process crashed be started again; its old state would otherwise count
    // as already running.
    if (auto changed = reconcileLocked(**item); !changed) return fail(changed.error());
    auto record = parseServiceRecord(**item);
    if (!record) return fail(record.error());
    if (record->status.state != kServiceStopped) return fail(errServiceAlreadyRunning);
    if (record->markedForDelete) return fail(errServiceMarkedForDelete);
    recordName = record->name;
    const std::vector<std::string> words = splitWindowsCommandLine(record->binaryPathName);
    if (words.empty() || words.front().empty()) return fail(errFileNotFound);
    auto image = imagePath(machine_, words.front());
    if (!image) return fail(image.error());
    struct stat fileInfo {};
    // Checked before anything is created, so a missing program or a directory leaves the record
    // stopped and the FIFO untouched.
    if (::stat(image->c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) return fail(errFileNotFound);

    const std::string dir = serviceDir(recordName);
    if (auto made = detail::makeDirs(dir); !made) return made;
    const std::string control = controlPath(recordName);
    // A fresh FIFO per start, so nothing written for an earlier run reaches this one.
    if (auto made = makeControlFifo(control); !made) return made;
    std::vector<std::string> argv = words;
    // The program sees its host path as its first argument, while the other words stay as the
    // record has them.
    argv.front() = *image;
    auto spawned = spawnDetached(*image, std::move(argv), serviceEnvironment(machine_, recordName, control),
                                 machine_.dir() + "/C", outputLogPath(recordName));
    // The record has not been changed yet, so after a failed spawn the service still reads as
    // stopped.
    if (!spawned) return fail(spawned.error());
    // Written before the lock is released, so the service's own first report (which waits
    // for the lock) always comes after this one.
    ServiceStatusRecord status;
    // connected stays false and no control is accepted until the process itself reports, which is
    // what the wait below looks for.
    status.state = kServiceStartPending;
    status.pid = spawned->pid;
    // Together with the pid this identifies the process in later checks, so both are recorded in
    // the same step.
    status.processStartTicks = processStartTicks(spawned->pid);
    status.waitHint = kStartWaitHint;
    setStatus(**item, status);
    return {};
  });
  if (!st) return st;

  // The wait has to be outside withState: the new process needs the lock to mark itself connected,
  // and would be held up until the timeout.
  const auto until = steady_clock::now() + connectTimeout;
  for (;;) {
    auto record = query(recordName);
    if (!record) return fail(record.error());
    // query turns a dead process into a stopped service, so a program that exits at once ends the
    // wait early and not after the full timeout.
    if (record->status.state == kServiceStopped) return fail(errServiceRequestTimeout);
    if (record->status.connected) return {};
    // Tested after the look at the record, so a timeout of zero still gives one check.
    if (steady_clock::now() >= until) return fail(errServiceRequestTimeout);
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<ServiceStatusRecord> ServiceManager::control(std::string_view name, std::uint32_t control) const {
  auto record = query(name);
  if (!record) return fail(record.error());
  if (auto st = checkServiceControl(record->status, control); !st) return fail(st.error());
  // The lock is free again by now, so the process may end in between; deliverControl then finds no
  // reader and reports the service as not active.
  if (auto st = deliverControl(controlPath(record->name), control); !st) return fail(st.error());
  return record->status;
}

Status ServiceManager::stop(std::string_view name, std::chrono::milliseconds timeout) const {
  // Keeps the status from before the stop, because the final report clears the pid in the record
  // and the loop still needs it. A refused control returns here without waiting.
  auto before = control(name, kControlStop);
  if (!before) return fail(before.error());
  const auto until = steady_clock::now() + timeout;
  for (;;) {
    auto record = query(name);
    if (!record) return fail(record.error());
    // The final report comes just before the process ends; the stop is done when both happened.
    if (record->status.state == kServiceStopped && !serviceProcessAlive(before->pid, before->processStartTicks)) {
      return {};
    }
    if (steady_clock::now() >= until) return fail(errServiceRequestTimeout);
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<ServiceRecord> ServiceManager::waitForState(std::string_view name, std::uint32_t state,
                                                   std::chrono::milliseconds timeout) const {
  // Other errors of query, such as a service that has been removed, end the wait at once. A state
  // that lasts less than one poll can be missed.
  const auto until = steady_clock::now() + timeout;
  for (;;) {
    auto record = query(name);
    if (!record) return record;
    if (record->status.state == state) return record;
    if (steady_clock::now() >= until) return fail(errServiceRequestTimeout);
    std::this_thread::sleep_for(kPollInterval);
  }
}

Status connectServiceProcess(const Machine& machine, std::string_view name, std::int64_t pid) {
  return machine.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    auto status = statusOf(**item);
    if (!status) return fail(status.error());
    // start holds the lock until it has recorded the pid, so a process that connects early waits
    // and then finds its own pid here. A process left from an earlier run does not match.
    if (status->pid != pid || status->state == kServiceStopped) {
      return fail("winsim: service " + std::string(name) + " was not started as this process");
    }
    // Only the flag changes; the state stays START_PENDING until the process sends a report.
    status->connected = true;
    setStatus(**item, *status);
    return {};
  });
}

Status reportServiceStatus(const Machine& machine, std::string_view name, std::int64_t pid,
                           const ServiceStatusRecord& report) {
  return machine.withState(Doc::services, [&](json& doc) -> Status {
    auto item = requireService(doc, name);
    if (!item) return fail(item.error());
    auto status = statusOf(**item);
    if (!status) return fail(status.error());
    // A STOPPED report sets the pid to 0, so a later report from the same process, say 4242, no
    // longer matches and is refused.
    if (status->pid != pid) return fail("winsim: service " + std::string(name) + " belongs to another process");
    ServiceStatusRecord next = report;
    if (next.state == kServiceStopped) {
      // Of a final report only the two exit codes are kept. If the service is marked for deletion,
      // the next lookup removes the record.
      next = stoppedStatus(report.win32ExitCode, report.serviceSpecificExitCode);
    } else {
      // The identity comes from the record and not from the report; with a wrong pid or wrong
      // ticks the next query would take the service for aborted.
      next.pid = status->pid;
      next.processStartTicks = status->processStartTicks;
      next.connected = true;
      // Exit codes are kept for stopped services only, so a live one reads as 0 whatever it
      // reported.
      next.win32ExitCode = 0;
      next.serviceSpecificExitCode = 0;
    }
    setStatus(**item, next);
    return {};
  });
}

}  // namespace vk::winsim
