// The hand-over of a downloaded build. A running executable cannot overwrite itself, so the GUI
// starts the verified download as a short-lived helper ("--apply-update"): it checks its
// arguments and its own SHA-256, waits for the old GUI to end (ending it when it does not),
// copies itself over the old executable in place, starts itself once more with administrator
// rights when the copy needs them, and starts the replaced executable with the marker
// "--update-completed=" and the previous build label.
//
// Until the final move the old executable stays as it was, and a failed copy leaves no ".new"
// file behind. Every outcome is an exit code (see UpdateHelperExit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/update_client.h"
#include "update/update_helper_system.h"

namespace vk {

enum UpdateHelperExit : int {
  kUpdateApplied = 0,        // replaced and started, or the elevated second run started
  kUpdateBadArguments = 2,   // target refused, or the expected hash not 64 characters
  kUpdateNoOwnPath = 3,      // the helper's own path is unavailable
  kUpdateHashMismatch = 4,   // the helper cannot be hashed, or is not the verified download
  kUpdateReplaceFailed = 5,  // the copy failed and no elevated run could take over
  kUpdateStartFailed = 6,    // replaced, but the new executable did not start
  kUpdateParentRunning = 7,  // the old GUI did not end
};

// An absolute path of an ".exe" (any case) outside the Windows folder named by WINDIR (when set):
// outside by text, and outside when the target's folder and WINDIR are resolved to their final
// paths (links and junctions followed; a folder not made yet taken from its nearest existing
// part). A target's folder that cannot be resolved is refused; a WINDIR that cannot be
// resolved leaves the text compare alone.
bool validUpdateTarget(std::string_view path, const std::optional<std::string>& windir);

// Quotes and then blanks stripped from both ends; both made absolute and compared cleaned,
// without regard to case. Blank or not absolute-able: false.
bool sameExecutablePath(std::string_view a, std::string_view b);

// Waits for the old GUI to end; after 5 s ends it through taskkill.exe, but only when its
// image is the target (a program that took over the id is never killed), and waits 10 s more.
Status waitForUpdateParent(std::int64_t pid, const std::string& target, const UpdateHelperSystem& system);

// The elevated start of the executable with the arguments quoted for the shell; false (and a
// log line) when the shell did not start it.
bool shellExecuteRunAsExecutable(const std::string& executable, const std::vector<std::string>& args,
                                 const UpdateHelperSystem& system);

// The helper mode over the arguments after the program path.
int applyDownloadedUpdate(const std::vector<std::string>& args, const UpdateHelperSystem& system);

// What the GUI hands to the helper.
struct UpdateHandOver {
  std::string target;           // the executable to replace, absolute
  std::uint32_t parentPID = 0;  // the GUI to wait for
  std::string previousBuild;
  std::string sha256;  // of the downloaded file
};

// The helper's arguments, in their order.
std::vector<std::string> updateHelperArgs(const UpdateHandOver& handOver);

// Starts the downloaded file as the helper, not waiting for it, in the download's folder.
Status startAppUpdateHelper(const std::string& downloadedPath, const UpdateHandOver& handOver,
                            const UpdateHelperSystem& system);

// The GUI's hand-over: this executable (absolute), this process, this build, the release's hash.
Status launchAppUpdateHelper(const std::string& downloadedPath, const appReleaseInfo& release,
                             const UpdateHelperSystem& system);

}  // namespace vk
