/*
 * Puts a downloaded executable in place of the running one through a second process. On the GUI's
 * side launchAppUpdateHelper gathers target, process id, build label and hash, and
 * updateHelperArgs turns them into flags; in the new process applyDownloadedUpdate reads the same
 * flags back, so the names must agree on both sides. The order there matters: target and hash are
 * checked before the old process is touched, and the file is replaced only after the wait for that
 * process has succeeded. Other processes, the final move and the environment are reached through
 * UpdateHelperSystem.
 */
#include "update/update_helper.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/text.h"
#include "base/windows_command_line.h"
#include "core/app_log.h"
#include "core/build_info.h"
#include "core/clean_path.h"
#include "core/command_line.h"
#include "core/runners.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunkBytes = 1 << 20;
constexpr std::chrono::milliseconds kParentWait{5000};
constexpr std::chrono::milliseconds kKillWait{10000};
constexpr std::chrono::milliseconds kTaskkillTimeout{30000};

// Applied to the hash both when the flags are built and when they are read, so blanks around it do
// not upset the length check.
std::string lowerTrimmed(std::string_view s) { return asciiLowerCopy(trimSpace(s)); }

// Whether the path lies in the folder or is the folder, element by element without regard to
// case. Paths on different volumes never do.
bool insideFolder(const fs::path& folder, const fs::path& path) {
  if (!equalFold(platform::fromFsPath(folder.root_name()), platform::fromFsPath(path.root_name()))) return false;
  auto p = path.begin();
  for (const fs::path& element : folder) {
    // A trailing separator yields an empty last element; compared with "app.exe" it would make a
    // path inside the folder look outside.
    if (element.empty()) continue;
    if (p == path.end() || !equalFold(platform::fromFsPath(element), platform::fromFsPath(*p))) return false;
    ++p;
  }
  // Every element of the folder was matched; whatever the path has beyond them lies below it.
  return true;
}

// Decimal, as the GUI writes its process id; anything else (and a sign) is no id.
std::int64_t parentIDFrom(std::string_view text) {
  // Eighteen digits stay below 10^18 and so fit in 64 bits, which lets the loop add digits without
  // an overflow check.
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t v = 0;
  std::size_t i = 0;
  // "-42" gives -42, which waitForUpdateParent treats like 0: nothing to wait for. A leading plus
  // is skipped, and a sign alone gives 0.
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') i = 1;
  if (i == text.size()) return 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

std::string folderOf(const std::string& path) { return platform::fromFsPath(platform::toFsPath(path).parent_path()); }

// Copies the helper's own file to "<target>.new" and moves it over the target.
Status replaceTarget(const std::string& self, const std::string& target, const std::string& temporary,
                     const UpdateHelperSystem& system) {
  std::error_code ec;
  // A leftover of an interrupted run would block the exclusive create below. The error is ignored
  // here, since a file that stays makes that create fail.
  fs::remove(platform::toFsPath(temporary), ec);
  std::ifstream in(platform::toFsPath(self), std::ios::binary);
  if (!in) return fail("не удалось открыть " + self);
  auto out = platform::createFileExclusive(temporary);
  if (!out) return fail(out.error());
  Status copied;
  std::vector<char> buffer(kCopyChunkBytes);
  // The last short read sets the stream's end state, but its bytes are still written before the
  // condition is tested again. A file of 2.5 MiB takes three reads; one of exactly 2 MiB also
  // takes three, the last giving 0 bytes and writing nothing.
  while (copied && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) {
      copied = fail("не удалось прочитать " + self);
      break;
    }
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > 0) copied = (*out)->write(std::string_view(buffer.data(), n));
  }
  // On disk before it takes the target's name: a crash must not leave a truncated executable.
  if (copied) copied = (*out)->flushToDisk();
  // Closed after a failed copy too, so that the caller can delete the temporary file. The copy's
  // error is reported ahead of the close's.
  Status closed = (*out)->close();
  if (!copied) return copied;
  if (!closed) return closed;
  in.close();
  // Done before the move, so the target's name never stands for a file that is not yet marked.
  if (Status st = platform::markExecutable(temporary); !st) return st;
  return system.moveFileReplace(temporary, target);
}

}  // namespace

bool validUpdateTarget(std::string_view path, const std::optional<std::string>& windir) {
  const std::string_view text = trimSpace(path);
  if (text.empty()) return false;
  const std::size_t separator = text.find_last_of("\\/");
  const std::size_t dot = text.rfind('.');
  // The last dot must belong to the file name: in "C:\v1.2\app" it sits before the last separator,
  // so there is no extension.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) return false;
  if (!equalFoldASCII(text.substr(dot), ".exe")) return false;
  // Absolute as given: on Windows a path rooted without a drive is not.
  const auto absolute = absoluteCleanPath(text);
  // Making the path absolute may change nothing beyond the cleaning. "app.exe" would gain the
  // current folder, differ from its cleaned text and be refused.
  if (!absolute || *absolute != cleanPath(platform::toFsPath(text))) return false;
  const std::string_view windows = windir ? trimSpace(*windir) : std::string_view();
  if (windows.empty()) return true;
  const auto windowsFolder = absoluteCleanPath(windows);
  if (!windowsFolder) return true;
  if (insideFolder(*windowsFolder, *absolute)) return false;
  // Outside by its text, the target may still lie inside through a link, a junction or a mount
  // point on the way: the folders are compared as the system finally names them. A Windows
  // folder that cannot be resolved leaves the text's verdict; a target's folder that cannot be
  // resolved could lead anywhere.
  const auto windowsFinal = platform::finalPath(std::string(windows));
  if (!windowsFinal) return true;
  // The folder is resolved, not the file. insideFolder also accepts the folder itself, so a target
  // directly in the Windows folder is caught as well.
  const auto folderFinal = platform::finalPath(platform::fromFsPath(platform::toFsPath(text).parent_path()));
  if (!folderFinal) return false;
  return !insideFolder(cleanPath(platform::toFsPath(*windowsFinal)), cleanPath(platform::toFsPath(*folderFinal)));
}

bool sameExecutablePath(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return trimSpace(s);
  };
  const std::string_view x = strip(a), y = strip(b);
  // An image path that comes back empty matches nothing, so waitForUpdateParent does not end a
  // process it cannot identify.
  if (x.empty() || y.empty()) return false;
  return sameAbsolutePathFold(x, y);
}

Status waitForUpdateParent(std::int64_t pid, const std::string& target, const UpdateHelperSystem& system) {
  // The elevated second run passes 0 and returns here, because the first run has already done the
  // waiting. The upper bound keeps the cast below from cutting an id down to another one.
  if (pid <= 0 || pid > std::numeric_limits<std::uint32_t>::max()) return {};
  const auto id = static_cast<std::uint32_t>(pid);
  // Gone already, or not ours to open: nothing to wait for. The handle closes on every path.
  auto process = system.openProcess(id);
  if (!process) return {};
  switch ((*process)->waitForExit(kParentWait)) {
    case platform::ProcessWaitResult::ended:
      return {};
    case platform::ProcessWaitResult::failed:
      return fail("не удалось проверить завершение предыдущей версии");
    case platform::ProcessWaitResult::timedOut:
      break;
  }
  if (!sameExecutablePath(system.processImagePath(id), target)) {
    return fail("родительский процесс не завершился, а его путь не совпадает с обновляемым EXE");
  }
  // Only this process is forced to end; without "/T" its child processes are left alone.
  const CommandRun killed = runHiddenCommandWithTimeout(system.runner(), kTaskkillTimeout, "taskkill.exe",
                                                        {"/PID", std::to_string(id), "/F"});
  if (!killed.ok()) {
    return fail(sformat("не удалось завершить предыдущую версию: %v: %s", killed.status.error(),
                        std::string(trimSpace(killed.output))));
  }
  // A successful taskkill is not taken as proof of the end: the same handle is waited on again,
  // since the executable cannot be overwritten while it still runs.
  switch ((*process)->waitForExit(kKillWait)) {
    case platform::ProcessWaitResult::ended:
      return {};
    case platform::ProcessWaitResult::timedOut:
      return fail("предыдущая версия не завершилась после принудительного закрытия");
    case platform::ProcessWaitResult::failed:
      break;
  }
  return fail("не удалось подтвердить завершение предыдущей версии");
}

bool shellExecuteRunAsExecutable(const std::string& executable, const std::vector<std::string>& args,
                                 const UpdateHelperSystem& system) {
  const platform::ElevatedStartOutcome outcome =
      system.shellRunAs(executable, quoteWindowsArgs(args), folderOf(executable));
  // ShellExecute reports success with a value above 32; smaller values are error codes.
  if (outcome.started && outcome.result > 32) return true;
  logf("Запуск помощника обновления с повышением прав не выполнен: ret=%d err=%v", outcome.result, outcome.systemError);
  return false;
}

// Each step returns its own exit code at the first failure. Until replaceTarget runs nothing on
// disk has changed, so the earlier codes leave the old executable untouched.
int applyDownloadedUpdate(const std::vector<std::string>& args, const UpdateHelperSystem& system) {
  const std::string target = argValueIn(args, "--update-target");
  const std::int64_t parent = parentIDFrom(argValueIn(args, "--update-parent"));
  const std::string previous = argValueIn(args, "--update-previous");
  const std::string expected = lowerTrimmed(argValueIn(args, "--update-sha256"));
  const bool elevated = hasArgIn(args, "--update-elevated");

  // A caller may start the helper without WINDIR: the guard then asks the system, and without
  // a Windows folder to keep out of nothing is replaced.
  std::optional<std::string> windows = system.getEnv("WINDIR");
  if (!windows || trimSpace(*windows).empty()) {
    auto named = system.systemWindowsFolder();
    if (!named || trimSpace(*named).empty()) return kUpdateBadArguments;
    windows = *named;
  }
  // A SHA-256 is 32 bytes, hence 64 hex characters. Only the length is checked here; text that is
  // not hex fails the comparison with the helper's own hash below.
  if (!validUpdateTarget(target, windows) || expected.size() != 64) return kUpdateBadArguments;
  auto self = system.executablePath();
  if (!self) return kUpdateNoOwnPath;
  // Only the verified download may replace anything.
  const BinaryFingerprintResult own = system.fingerprint(*self);
  if (!own.ok || !equalFoldASCII(hexEncode(own.sum), expected)) return kUpdateHashMismatch;
  if (Status waited = waitForUpdateParent(parent, target, system); !waited) return kUpdateParentRunning;

  const std::string temporary = target + ".new";
  if (Status replaced = replaceTarget(*self, target, temporary, system); !replaced) {
    std::error_code ec;
    fs::remove(platform::toFsPath(temporary), ec);
    // The flag limits the retry to one: an elevated run that fails as well gives up instead of
    // asking for rights again.
    if (elevated) return kUpdateReplaceFailed;
    // The second run starts from the beginning with the same target and hash, so it repeats the
    // checks for itself.
    const std::vector<std::string> again = {"--apply-update",
                                            "--update-elevated",
                                            "--update-target=" + target,
                                            "--update-parent=0",
                                            "--update-previous=" + previous,
                                            "--update-sha256=" + expected};
    // The elevated run is not waited for, so success here says only that it started.
    return shellExecuteRunAsExecutable(*self, again, system) ? kUpdateApplied : kUpdateReplaceFailed;
  }

  // A failed start does not undo the replacement: the new executable stays in place.
  auto started = system.startDetached({target, {"--update-completed=" + previous}, folderOf(target)});
  return started ? kUpdateApplied : kUpdateStartFailed;
}

// "--update-elevated" is left out, so the first run may still retry with elevation.
std::vector<std::string> updateHelperArgs(const UpdateHandOver& handOver) {
  return {"--apply-update", "--update-target=" + handOver.target,
          "--update-parent=" + std::to_string(handOver.parentPID), "--update-previous=" + handOver.previousBuild,
          "--update-sha256=" + lowerTrimmed(handOver.sha256)};
}

Status startAppUpdateHelper(const std::string& downloadedPath, const UpdateHandOver& handOver,
                            const UpdateHelperSystem& system) {
  auto started = system.startDetached({downloadedPath, updateHelperArgs(handOver), folderOf(downloadedPath)});
  if (!started) return fail(started.error());
  return {};
}

Status launchAppUpdateHelper(const std::string& downloadedPath, const appReleaseInfo& release,
                             const UpdateHelperSystem& system) {
  auto self = system.executablePath();
  if (!self) return fail(self.error());
  // validUpdateTarget refuses a relative target, so the path is made absolute before it is handed
  // over.
  const auto absolute = absoluteCleanPath(*self);
  if (!absolute) return fail("не удалось определить путь программы " + *self);
  // Target and parent both describe the current process, which is what lets the helper match the
  // parent's image with the target before ending it.
  return startAppUpdateHelper(
      downloadedPath,
      {platform::fromFsPath(*absolute), platform::currentProcessId(), std::string(buildLabel), release.SHA256}, system);
}

}  // namespace vk
