#include "platform/win32/process_win32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace vk::platform::win32 {

std::wstring makeCommandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  // Quoting only looks at blanks, quotes and backslashes, so it works the same on UTF-8.
  std::vector<std::string> utf8;
  utf8.reserve(args.size());
  for (const std::wstring& a : args) utf8.push_back(fromWide(a));
  auto line = toWide(joinWindowsCommandLine(fromWide(program), utf8));
  return line ? std::move(*line) : std::wstring();
}

namespace {

std::wstring envValue(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program as it appears in messages; a NUL would cut a logged line short.
std::string shown(const std::string& program) {
  std::string out;
  for (char c : program) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

Error notFound(const std::string& program) {
  return Error("exec: \"" + shown(program) + "\": executable file not found in %PATH%");
}

}  // namespace

Result<std::wstring> findProgram(const std::string& program) {
  if (program.empty()) return fail(notFound(program));
  auto wide = toWide(program);
  if (!wide) return fail(wide.error().wrap("exec: \"" + shown(program) + "\""));
  if (program.find_first_of("\\/:") != std::string::npos) return *wide;

  const std::wstring path = envValue(L"PATH");
  if (path.empty()) return fail(notFound(program));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        SearchPathW(path.c_str(), wide->c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return fail(notFound(program));
    if (n < found.size()) {
      found.resize(n);
      break;
    }
    found.resize(n);
  }
  if (!isFile(found)) return fail(notFound(program));
  return found;
}

namespace {

// After the deadline's kill, this long at most goes to collecting the last output.
constexpr DWORD kEndGraceMs = 250;

// Inheritable handles exist only while this is held, so a run on another thread never hands
// our pipe to its child (which would hold our output open until that child ends).
std::mutex& inheritMutex() {
  static std::mutex m;
  return m;
}

// The output read by the reader thread. Shared so that a run which stops waiting at its
// deadline can leave the thread to finish on its own.
struct Capture {
  std::mutex mu;
  std::string output;
  HANDLE read = nullptr;  // owned by the reader thread
};

DWORD WINAPI readerMain(LPVOID param) {
  std::unique_ptr<std::shared_ptr<Capture>> holder(static_cast<std::shared_ptr<Capture>*>(param));
  std::shared_ptr<Capture> capture = std::move(*holder);
  std::vector<char> buffer(64 * 1024);
  DWORD n = 0;
  // A zero-byte write reads as success with no data; only a failure (EOF is ERROR_BROKEN_PIPE,
  // a cancel ERROR_OPERATION_ABORTED) ends the loop.
  while (::ReadFile(capture->read, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
    if (n == 0) continue;
    std::lock_guard lock(capture->mu);
    capture->output.append(buffer.data(), n);
  }
  CloseHandle(capture->read);
  capture->read = nullptr;
  return 0;
}

std::string snapshot(Capture& capture) {
  std::lock_guard lock(capture.mu);
  return capture.output;
}

UniqueHandle makeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// Restricts what the child inherits to the listed handles.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

DWORD remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
}

class Win32ProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const ProcessRequest& request) override {
    ProcessOutcome outcome;
    // A console made for a hidden child starts in the OEM code page.
    outcome.outputCodePage = GetOEMCP();
    auto startFailed = [&](Error e) {
      outcome.startError = std::move(e);
      return outcome;
    };

    auto application = findProgram(request.program);
    if (!application) return startFailed(application.error());
    auto program = toWide(request.program);
    if (!program) return startFailed(program.error().wrap("exec: \"" + shown(request.program) + "\""));
    std::vector<std::wstring> args;
    args.reserve(request.args.size());
    for (const std::string& a : request.args) {
      auto w = toWide(a);
      if (!w) return startFailed(w.error().wrap("exec: \"" + shown(request.program) + "\""));
      args.push_back(std::move(*w));
    }
    std::wstring commandLine = makeCommandLine(*program, args);
    const std::string forkExec = "fork/exec " + fromWide(*application);

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return startFailed(lastError().wrap(forkExec));
    UniqueHandle write(writeEnd);
    UniqueHandle read(readEnd);
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return startFailed(lastError().wrap(forkExec));

    // The reader starts first: if the start fails, closing our write end ends it at once.
    auto capture = std::make_shared<Capture>();
    capture->read = read.release();
    auto* holder = new std::shared_ptr<Capture>(capture);
    UniqueHandle reader(CreateThread(nullptr, 0, readerMain, holder, 0, nullptr));
    if (!reader.valid()) {
      const Error e = lastError().wrap(forkExec);
      delete holder;
      CloseHandle(capture->read);
      return startFailed(e);
    }

    UniqueHandle job = makeKillOnCloseJob();
    PROCESS_INFORMATION pi{};
    BOOL started = FALSE;
    DWORD startErrorCode = 0;
    {
      std::lock_guard lock(inheritMutex());
      SetHandleInformation(write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      HandleList inherit({nul.get(), write.get()});

      STARTUPINFOEXW si{};
      si.StartupInfo.cb = sizeof si.StartupInfo;
      si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
      si.StartupInfo.wShowWindow = SW_HIDE;
      si.StartupInfo.hStdInput = nul.get();
      si.StartupInfo.hStdOutput = write.get();
      si.StartupInfo.hStdError = write.get();
      DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
      if (inherit.get() != nullptr) {
        si.StartupInfo.cb = sizeof si;
        si.lpAttributeList = inherit.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
      started = CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                               nullptr, &si.StartupInfo, &pi);
      if (!started) startErrorCode = GetLastError();
      // Our copies go now: the child's are the only writers left, so its end is our EOF.
      write.reset();
      nul.reset();
    }
    if (!started) {
      WaitForSingleObject(reader.get(), INFINITE);
      return startFailed(systemError(startErrorCode).wrap(forkExec));
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ResumeThread(thread.get());
    thread.reset();

    // Capped so that a huge time-out cannot overflow the clock; ten years is no deadline.
    const bool hasDeadline = request.timeout.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::min<std::chrono::milliseconds>(request.timeout, std::chrono::hours(24 * 365 * 10));
    auto waitFor = [&](HANDLE h) { return WaitForSingleObject(h, hasDeadline ? remainingMs(deadline) : INFINITE); };

    bool ended = false;
    const DWORD exited = waitFor(process.get());
    if (exited == WAIT_OBJECT_0) {
      DWORD code = 0;
      // Codes past INT_MAX (NTSTATUS values such as 0xC0000005) come out negative.
      outcome.exitCode = GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
      // Closing the job ends whatever the program left running, so the pipe reaches EOF.
      job.reset();
      ended = waitFor(reader.get()) == WAIT_OBJECT_0;
    }
    if (!ended) {
      // Deadline: end the whole tree, give the last output a moment, and stop waiting even if
      // something outside the tree still holds the pipe.
      if (job.valid()) {
        TerminateJobObject(job.get(), 1);
      } else {
        TerminateProcess(process.get(), 1);
      }
      outcome.timedOut = true;
      outcome.exitCode = -1;
      const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
      WaitForSingleObject(process.get(), kEndGraceMs);
      if (WaitForSingleObject(reader.get(), remainingMs(graceEnd)) != WAIT_OBJECT_0) {
        // The reader keeps its share of the capture and closes the pipe itself when it ends.
        CancelSynchronousIo(reader.get());
      }
    }
    outcome.output = snapshot(*capture);
    return outcome;
  }
};

}  // namespace
}  // namespace vk::platform::win32

namespace vk::platform {

std::unique_ptr<ProcessRunner> makeProcessRunner() { return std::make_unique<win32::Win32ProcessRunner>(); }

Result<std::uint32_t> startDetachedProcess(const DetachedProcessRequest& request) {
  auto application = win32::toWide(request.program);
  if (!application) return fail(application.error());
  std::vector<std::wstring> args;
  for (const std::string& a : request.args) {
    auto wide = win32::toWide(a);
    if (!wide) return fail(wide.error());
    args.push_back(std::move(*wide));
  }
  std::wstring commandLine = win32::makeCommandLine(*application, args);
  std::wstring folder;
  if (!request.workingDir.empty()) {
    auto wide = win32::toWide(request.workingDir);
    if (!wide) return fail(wide.error());
    folder = std::move(*wide);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Out of the caller's job where the job allows it, so the program outlives a caller whose
  // job ends its processes.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL started =
      CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                     flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &si, &pi);
  }
  if (!started) return fail(win32::lastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<std::uint32_t>(pi.dwProcessId);
}

}  // namespace vk::platform
