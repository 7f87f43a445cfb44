/*
 * Takes over a folder that may already hold entries from elsewhere: it locks the folder, lists it,
 * and then removes or adopts each entry. The decision is a function of its own that touches no
 * disk, so it depends only on the entry and the list of user-writable files.
 */
#include "core/machine_folder.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"
#include "base/format.h"
#include "core/app_paths.h"

namespace vk {
namespace {

// An empty text is refused explicitly, since all_of is true for an empty range.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The service log, its lock, its older logs and its set-aside log; elevated commands write it.
bool isServiceLogFile(std::string_view name) {
  const std::string_view log = kServiceLogFileName;
  if (name.size() < log.size() || !equalFoldASCII(name.substr(0, log.size()), log)) return false;
  const std::string_view suffix = name.substr(log.size());
  if (suffix.empty() || equalFoldASCII(suffix, ".lock") || equalFoldASCII(suffix, ".pre-rotation.bak")) return true;
  // The suffix is not empty here, so front() is valid. ".3" passes, while "." and ".old" do not.
  return suffix.front() == '.' && allDigits(suffix.substr(1));
}

bool isUserWritable(std::string_view name, const std::vector<std::string>& userWritableFiles) {
  return std::any_of(userWritableFiles.begin(), userWritableFiles.end(),
                     [&](const std::string& file) { return equalFoldASCII(file, name); });
}

}  // namespace

// The order decides: a link is removed even when the system owns it, and a directory stays only
// when the system owns it. Names matter only for the remaining plain files.
MachineEntryAction machineFolderEntryAction(const platform::MachineFolderEntry& entry,
                                            const std::vector<std::string>& userWritableFiles) {
  if (entry.link) return MachineEntryAction::remove;
  if (entry.systemOwned) return MachineEntryAction::adopt;
  if (entry.directory) return MachineEntryAction::remove;
  const bool kept = isUserWritable(entry.name, userWritableFiles) || isServiceLogFile(entry.name);
  return kept ? MachineEntryAction::adopt : MachineEntryAction::remove;
}

Status secureMachineFolder(const std::string& folder, const std::vector<std::string>& userWritableFiles,
                           const std::function<void(const std::string&)>& log) {
  // Locked first: nobody else adds an entry while the folder is looked through.
  if (auto st = platform::lockDownMachineFolder(folder); !st) return st;
  auto entries = platform::listMachineFolder(folder);
  if (!entries) return fail(entries.error());
  for (const platform::MachineFolderEntry& entry : *entries) {
    if (machineFolderEntryAction(entry, userWritableFiles) == MachineEntryAction::remove) {
      // The first failure ends the run, leaving the entries after it neither removed nor adopted.
      if (auto st = platform::removeMachineFolderEntry(folder, entry.name); !st) return st;
      // log is called without a check, so the caller must pass a non-empty function.
      log(sformat("machine folder: removed %s, not put there by the system", entry.name));
      continue;
    }
    // A service log is adopted too, but without user write access unless the list names it.
    const bool userWritable = !entry.directory && isUserWritable(entry.name, userWritableFiles);
    if (auto st = platform::adoptMachineFolderEntry(folder, entry.name, userWritable); !st) {
      return st;
    }
  }
  return {};
}

}  // namespace vk
