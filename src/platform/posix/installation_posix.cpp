// The installation's system facilities on the simulated machine.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"
#include "winsim/registry.h"
#include "winsim/state.h"

namespace vk::platform {

Result<std::string> programFilesDir() {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return fail(dir.error());
  return winsim::Machine::at(*dir).hostPath("C:\\Program Files");
}

// LocalMachine with "Software\X" gives "HKLM\Software\X"; any other hive goes under HKCU. Only a
// failed deletion is an error, as the value inside removed is not examined.
Status deleteRegistryValueIfPresent(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  const std::string key = std::string(hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + keyPath;
  return machine->withState(winsim::Doc::registry, [&](nlohmann::ordered_json& doc) -> Status {
    auto removed = winsim::deleteRegistryValue(doc, key, valueName);
    if (!removed) return fail(removed.error());
    return {};
  });
}

namespace {

namespace fs = std::filesystem;

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error(std::string(op) + " " + path + ": " + ec.message());
}

// A regular file with a second hard link counts too, since its content can be changed through the
// other name. Directories are left out because their link count normally exceeds 1. A failed count
// returns the largest value and therefore also reads as a link.
bool isLink(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return true;
  return entry.is_regular_file(ec) && entry.hard_link_count(ec) > 1;
}

}  // namespace

// The simulation keeps no owners or access lists: what is left is what is at the folder's path.
Status lockDownMachineFolder(const std::string& folder) {
  const fs::path path = toFsPath(folder);
  std::error_code ec;
  // Does not follow links, so a symbolic link to a directory is removed below and replaced by a
  // real folder. An existing real folder keeps its contents.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    fs::remove(path, ec);
    if (ec) return fail(fsError("remove", folder, ec));
  }
  fs::create_directories(path, ec);
  if (ec) return fail(fsError("mkdir", folder, ec));
  return {};
}

Result<std::vector<MachineFolderEntry>> listMachineFolder(const std::string& folder) {
  std::vector<MachineFolderEntry> entries;
  std::error_code ec;
  // A failed open or step ends the loop with ec set, and the check after it discards the partial
  // list.
  for (fs::directory_iterator it(toFsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    MachineFolderEntry entry;
    entry.name = fromFsPath(it->path().filename());
    entry.link = isLink(*it);
    // Kept apart from ec, which the loop condition reads: one entry of unreadable type must not
    // end the listing.
    std::error_code typeError;
    entry.directory = !entry.link && it->is_directory(typeError);
    entry.systemOwned = true;
    entries.push_back(std::move(entry));
  }
  if (ec) return fail(fsError("list", folder, ec));
  return entries;
}

// An entry that is already gone counts as removed, because remove_all reports no error for it.
Status removeMachineFolderEntry(const std::string& folder, const std::string& name) {
  const std::string path = joinPath(folder, name);
  std::error_code ec;
  fs::remove_all(toFsPath(path), ec);  // a symbolic link goes itself, its target stays
  if (ec) return fail(fsError("remove", path, ec));
  return {};
}

// A link at the top is refused, a plain file is accepted as it is, and a directory is accepted
// after the links inside it are deleted.
Status adoptMachineFolderEntry(const std::string& folder, const std::string& name, bool) {
  const std::string path = joinPath(folder, name);
  std::error_code ec;
  const fs::directory_entry entry(toFsPath(path), ec);
  if (ec) return fail(fsError("stat", path, ec));
  if (isLink(entry)) return fail(path + ": a link, not adopted");
  if (!entry.is_directory(ec)) return {};
  // Links are collected before any is removed. If two names of one file are both in the tree, each
  // has a count of 2 and both go; deleting during the walk would drop the second to 1 and leave
  // it.
  std::vector<fs::path> links;
  for (fs::recursive_directory_iterator it(entry.path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (isLink(*it)) links.push_back(it->path());
  }
  if (ec) return fail(fsError("list", path, ec));
  for (const fs::path& link : links) {
    fs::remove(link, ec);
    if (ec) return fail(fsError("remove", fromFsPath(link), ec));
  }
  return {};
}

// Replaces the permission bits instead of adding to them: 0600 becomes 0755.
Status markExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) return fail("chmod " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace vk::platform
