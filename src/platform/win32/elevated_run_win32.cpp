/*
 * Starts a program through the shell's runas verb, waits for it to end and returns its exit code;
 * failures on the way come back as errors.
 */
#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>

#include "base/format.h"
#include "platform/elevated_run.h"
#include "platform/win32/wide.h"

namespace vk::platform {

Result<int> runElevatedAndWait(const std::string& executable, const std::string& parameters,
                               std::chrono::milliseconds timeout) {
  // Both converted strings must outlive ShellExecuteExW, since info holds bare pointers into them.
  auto file = win32::toWide(executable);
  if (!file) return fail(file.error());
  auto params = win32::toWide(parameters);
  if (!params) return fail(params.error());
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS asks for a process handle, which the caller must close; NOASYNC keeps the call
  // from returning before the launch is complete.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file->c_str();
  info.lpParameters = params->c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return fail(win32::lastError());
  if (info.hProcess == nullptr) return fail("the elevated program gave no process handle");
  const win32::UniqueHandle process(info.hProcess);
  const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count()));
  // The timeout ends the wait, not the program, which runs on.
  if (waited == WAIT_TIMEOUT) return fail(sformat("elevated run exceeded %s", formatDuration(timeout)));
  if (waited != WAIT_OBJECT_0) return fail(win32::lastError());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(win32::lastError());
  return static_cast<int>(code);
}

}  // namespace vk::platform
