/*
 * Finds out what a pid means on the simulated machine: a row of its process table, or a real host
 * process that runs for the same machine. Host processes are examined through Linux's /proc, and
 * they belong to the machine when the state folder in their environment is the same folder. The
 * table is asked first, so a simulated row wins over a host process with the same number.
 */
#include "winsim/machine_processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "winsim/process_table.h"
#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxEnvironBytes = 1u << 20;

std::string procPath(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  // readlink writes no closing null, so the text is built from the returned length.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Gives different spellings of one folder the same key by resolving links and dots; parts that do
// not exist are allowed. If that fails, the path is only tidied as text.
std::string sameFolderKey(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : canonical.string();
}

// The machine folder named in the environment the process started with.
bool hostProcessOfMachine(const Machine& machine, pid_t pid) {
  auto environ = detail::readFileIfExists(procPath(pid, "environ"), kMaxEnvironBytes);
  if (!environ || !*environ) return false;
  // The "=" keeps a variable whose name merely begins the same way from matching.
  const std::string prefix = std::string(stateDirEnv) + "=";
  std::string_view rest = **environ;
  // Entries in environ are separated by null bytes; the first one with the prefix decides.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.starts_with(prefix)) continue;
    std::string dir(entry.substr(prefix.size()));
    if (dir.empty()) return false;
    // A relative folder is meant from that process's working folder, not from ours.
    if (dir.front() != '/') {
      auto cwd = readLink(procPath(pid, "cwd"));
      if (!cwd) return false;
      dir = *cwd + "/" + dir;
    }
    return sameFolderKey(dir) == sameFolderKey(machine.dir());
  }
  return false;
}

std::optional<SimProcess> simulatedProcess(const Machine& machine, pid_t pid) {
  auto doc = machine.readState(Doc::processes);
  if (!doc) return std::nullopt;
  for (SimProcess& p : simProcesses(*doc)) {
    if (static_cast<pid_t>(p.pid) == pid) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace

bool hostProcessAlive(pid_t pid) {
  auto stat = detail::readFileIfExists(procPath(pid, "stat"), 4096);
  if (!stat || !*stat) return false;
  // The line reads "pid (name) state ...", and the name may itself hold blanks and parentheses, so
  // the last ")" is the one that closes it. In "42 (a) b) S" that is position 8, and the state is
  // at 10.
  const std::size_t close = (*stat)->rfind(')');
  if (close == std::string::npos || close + 2 >= (*stat)->size()) return false;
  const char state = (**stat)[close + 2];
  // A zombie keeps its entry in /proc until its parent collects it, but it has already ended.
  return state != 'Z' && state != 'X';
}

// An unreadable document, a missing field or one that is not a text counts as accepted; a text
// other than "accept" declines.
bool elevationAccepted(const Machine& machine) {
  auto doc = machine.readState(Doc::machine);
  if (!doc) return true;
  const auto it = doc->find("elevationPolicy");
  return it == doc->end() || !it->is_string() || it->get<std::string>() == "accept";
}

std::optional<MachineProcess> findMachineProcess(const Machine& machine, pid_t pid) {
  if (pid <= 0) return std::nullopt;
  if (auto sim = simulatedProcess(machine, pid)) return MachineProcess{true, sim->imagePath};
  if (!hostProcessAlive(pid) || !hostProcessOfMachine(machine, pid)) return std::nullopt;
  MachineProcess p;
  if (auto image = readLink(procPath(pid, "exe"))) {
    // A running image that was replaced on disk keeps its path, as on Windows.
    constexpr std::string_view deleted = " (deleted)";
    if (image->ends_with(deleted)) image->resize(image->size() - deleted.size());
    p.imagePath = std::move(*image);
  }
  return p;
}

// Removes every row with this pid, from the given document only; the caller has to store it. Rows
// without a whole-number pid stay.
void removeSimProcess(json& processesDoc, pid_t pid) {
  if (!processesDoc.is_object() || !processesDoc.contains("processes") || !processesDoc["processes"].is_array()) return;
  json& list = processesDoc["processes"];
  for (auto it = list.begin(); it != list.end();) {
    const bool match = it->is_object() && it->contains("pid") && (*it)["pid"].is_number_integer() &&
                       (*it)["pid"].get<std::int64_t>() == pid;
    // erase returns the following element, so stepping on after it would skip a row.
    it = match ? list.erase(it) : it + 1;
  }
}

// The pid must be positive, because kill takes 0 and negative numbers as groups of processes.
// Nothing is looked up here, so the caller must already know that the pid is a host process of
// this machine.
Status signalHostProcess(pid_t pid, bool force) {
  if (::kill(pid, force ? SIGKILL : SIGTERM) != 0) return fail("winsim: kill: " + detail::errnoText(errno));
  return {};
}

}  // namespace vk::winsim
