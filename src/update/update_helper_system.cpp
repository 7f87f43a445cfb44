/*
 * Backs the update helper's system calls with the real platform functions. Apart from the
 * constructor, which settles the source of the executable's path and creates the process runner,
 * the methods pass their arguments on and return the result unchanged, so reacting to failures is
 * left to the caller.
 */
#include "update/update_helper_system.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace vk {

// An empty function falls back to the platform's own lookup. A given one decides which file counts
// as the running program: the helper hashes and copies that file, and the GUI names it as the
// target.
PlatformUpdateHelperSystem::PlatformUpdateHelperSystem(ExecutablePathFn executablePath)
    : executablePath_(executablePath ? std::move(executablePath) : ExecutablePathFn(platform::executablePath)),
      runner_(platform::makeProcessRunner()) {}

Result<std::string> PlatformUpdateHelperSystem::executablePath() const { return executablePath_(); }

BinaryFingerprintResult PlatformUpdateHelperSystem::fingerprint(std::string_view path) const {
  return binaryFingerprint(path);
}

Result<std::unique_ptr<platform::ProcessWaitHandle>> PlatformUpdateHelperSystem::openProcess(std::uint32_t pid) const {
  return platform::openProcessForWait(pid);
}

std::string PlatformUpdateHelperSystem::processImagePath(std::uint32_t pid) const {
  return platform::processImagePath(pid);
}

Status PlatformUpdateHelperSystem::moveFileReplace(const std::string& from, const std::string& to) const {
  return platform::moveFileReplace(from, to);
}

Result<std::uint32_t> PlatformUpdateHelperSystem::startDetached(const platform::DetachedProcessRequest& request) const {
  return platform::startDetachedProcess(request);
}

platform::ElevatedStartOutcome PlatformUpdateHelperSystem::shellRunAs(const std::string& executable,
                                                                      const std::string& parameters,
                                                                      const std::string& workingDir) const {
  return platform::shellExecuteRunAs(executable, parameters, workingDir);
}

std::optional<std::string> PlatformUpdateHelperSystem::getEnv(const std::string& name) const {
  return platform::getEnv(name);
}

Result<std::string> PlatformUpdateHelperSystem::systemWindowsFolder() const { return platform::systemWindowsFolder(); }

}  // namespace vk
