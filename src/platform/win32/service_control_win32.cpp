// The real service control manager.
#include <windows.h>

#include <vector>

#include "platform/service_control.h"
#include "platform/win32/wide.h"

namespace vk::platform {
using namespace win32;
namespace {

// Pairs the system's message for the code with a portable error value, so callers compare against
// that value instead of a Windows number. For example, a failed openService with
// ERROR_SERVICE_DOES_NOT_EXIST can be tested with is(errServiceDoesNotExist). Codes without a case
// here fall through to systemError.
Error scmError(DWORD code) {
  const std::string text = systemMessage(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return Error(text, errFileNotFound);
    case ERROR_SERVICE_ALREADY_RUNNING:
      return Error(text, errServiceAlreadyRunning);
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return Error(text, errServiceDoesNotExist);
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return Error(text, errServiceCannotAcceptControl);
    case ERROR_SERVICE_NOT_ACTIVE:
      return Error(text, errServiceNotActive);
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return Error(text, errServiceMarkedForDelete);
    case ERROR_SERVICE_EXISTS:
      return Error(text, errServiceExists);
    default:
      return systemError(code);
  }
}

// Call this straight after the failing call: another API call in between may overwrite the
// thread's last error.
Error lastSCMError() { return scmError(GetLastError()); }

// Sole owner of one manager or service handle. The deleted copy operations also rule out moving,
// so a handle cannot be closed twice.
class ServiceHandleCloser {
 public:
  explicit ServiceHandleCloser(SC_HANDLE h) : h_(h) {}
  ~ServiceHandleCloser() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  ServiceHandleCloser(const ServiceHandleCloser&) = delete;
  ServiceHandleCloser& operator=(const ServiceHandleCloser&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// A double-NUL-terminated list, as CreateService and ChangeServiceConfig take dependencies.
Result<std::wstring> multiString(const std::vector<std::string>& items) {
  // {"Tcpip", "Afd"} becomes Tcpip NUL Afd NUL NUL. With no items only the final NUL remains,
  // which the manager reads as no dependencies.
  std::wstring out;
  for (const std::string& item : items) {
    auto w = toWide(item);
    if (!w) return fail(w.error());
    out += *w;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

std::vector<std::string> splitMultiString(const wchar_t* p) {
  std::vector<std::string> out;
  if (p == nullptr) return out;
  while (*p != L'\0') {
    const std::wstring item(p);
    out.push_back(fromWide(item));
    // Steps over the item and its NUL; the loop ends where the next item would be empty, at the
    // list's second NUL.
    p += item.size() + 1;
  }
  return out;
}

std::string text(const wchar_t* p) { return p == nullptr ? std::string() : fromWide(p); }

// Owns the converted strings, so the c_str() pointers handed to the manager stay valid until its
// call returns.
struct WideConfig {
  std::wstring binary, group, account, display;
  std::wstring deps;
};

Result<WideConfig> wideConfig(const ServiceConfig& c) {
  WideConfig w;
  auto binary = toWide(c.binaryPathName);
  auto group = toWide(c.loadOrderGroup);
  auto account = toWide(c.serviceStartName);
  auto display = toWide(c.displayName);
  auto deps = multiString(c.dependencies);
  // Every conversion is checked before any result is moved from; if several failed, the first in
  // this order is reported.
  for (const auto* r : {&binary, &group, &account, &display, &deps}) {
    if (!*r) return fail(r->error());
  }
  w.binary = std::move(*binary);
  w.group = std::move(*group);
  w.account = std::move(*account);
  w.display = std::move(*display);
  w.deps = std::move(*deps);
  return w;
}

Status setDescription(SC_HANDLE service, const std::string& description) {
  auto w = toWide(description);
  if (!w) return fail(w.error());
  // The struct only borrows the text, so w must outlive the call. An empty text removes the
  // description the service had.
  SERVICE_DESCRIPTIONW d{};
  d.lpDescription = w->data();
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &d)) return fail(lastSCMError());
  return {};
}

class Win32ServiceHandle final : public ServiceHandle {
 public:
  explicit Win32ServiceHandle(SC_HANDLE h) : h_(h) {}

  Result<ServiceConfig> queryConfig() override {
    DWORD needed = 0;
    // Asks for the size only: with no buffer the call is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and set needed. Any other error is a real failure.
    QueryServiceConfigW(h_.get(), nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return fail(lastSCMError());
    // A configuration is far below this; a larger claim is not believed.
    if (needed == 0 || needed > (1u << 20)) return fail(scmError(ERROR_INVALID_DATA));
    std::vector<std::byte> buffer(needed);
    // The string pointers in q point into this same buffer, so they are copied into c before the
    // buffer goes.
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(h_.get(), q, needed, &needed)) return fail(lastSCMError());
    ServiceConfig c;
    c.serviceType = q->dwServiceType;
    c.startType = q->dwStartType;
    c.errorControl = q->dwErrorControl;
    c.binaryPathName = text(q->lpBinaryPathName);
    c.loadOrderGroup = text(q->lpLoadOrderGroup);
    c.dependencies = splitMultiString(q->lpDependencies);
    c.serviceStartName = text(q->lpServiceStartName);
    c.displayName = text(q->lpDisplayName);
    return c;
  }

  Status updateConfig(const ServiceConfig& config, const std::string& description) override {
    auto w = wideConfig(config);
    if (!w) return fail(w.error());
    // A null argument leaves a setting as it is, while an empty string clears it. So an empty
    // group or dependency list removes the old one, but an empty account keeps the current
    // account. The tag and password are not touched.
    if (!ChangeServiceConfigW(h_.get(), config.serviceType, config.startType, config.errorControl, w->binary.c_str(),
                              w->group.c_str(), nullptr, w->deps.c_str(),
                              w->account.empty() ? nullptr : w->account.c_str(), nullptr, w->display.c_str())) {
      return fail(lastSCMError());
    }
    // Runs second, so if it fails the new configuration is already stored.
    return setDescription(h_.get(), description);
  }

  Result<ServiceRuntimeStatus> queryStatus() override {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s, &needed)) {
      return fail(lastSCMError());
    }
    ServiceRuntimeStatus r;
    // A plain cast: ServiceState's values must stay equal to the SERVICE_* state numbers of
    // Windows.
    r.state = static_cast<ServiceState>(s.dwCurrentState);
    r.controlsAccepted = s.dwControlsAccepted;
    r.win32ExitCode = s.dwWin32ExitCode;
    r.checkPoint = s.dwCheckPoint;
    r.waitHintMs = s.dwWaitHint;
    r.processId = s.dwProcessId;
    return r;
  }

  // Success means the start was accepted, not that the service is running; queryStatus shows when
  // it leaves the start-pending state.
  Status start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return fail(lastSCMError());
    return {};
  }

  Status control(std::uint32_t code) override {
    // ControlService requires this output, but it is dropped; callers read the progress through
    // queryStatus.
    SERVICE_STATUS s{};
    if (!ControlService(h_.get(), code, &s)) return fail(lastSCMError());
    return {};
  }

  // Only marks the service for deletion. It disappears once it has stopped and all open handles to
  // it are closed, including the one this object holds.
  Status remove() override {
    if (!DeleteService(h_.get())) return fail(lastSCMError());
    return {};
  }

 private:
  ServiceHandleCloser h_;
};

class Win32Process final : public TerminableProcess {
 public:
  explicit Win32Process(HANDLE h) : h_(h) {}
  // TerminateProcess only starts the ending, so follow it with waitForExit before relying on the
  // process being gone.
  Status terminate(std::uint32_t exitCode) override {
    if (!TerminateProcess(h_.get(), exitCode)) return fail(lastError());
    return {};
  }
  bool waitForExit(std::chrono::milliseconds timeout) override {
    // False covers a timeout as well as a failed wait.
    return WaitForSingleObject(h_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  }

 private:
  UniqueHandle h_;
};

// Holds the manager connection and the access right that openService requests for each service. On
// a query connection the handles can read configuration and status, while start, control,
// updateConfig and remove are refused by Windows.
class Win32ServiceControlManager final : public ServiceControlManager {
 public:
  Win32ServiceControlManager(SC_HANDLE h, DWORD serviceAccess) : h_(h), serviceAccess_(serviceAccess) {}

  Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) override {
    auto w = toWide(name);
    if (!w) return fail(w.error());
    SC_HANDLE s = OpenServiceW(h_.get(), w->c_str(), serviceAccess_);
    if (s == nullptr) return fail(lastSCMError());
    return std::make_unique<Win32ServiceHandle>(s);
  }

  Result<std::unique_ptr<ServiceHandle>> createService(std::string_view name, const ServiceConfig& config,
                                                       const std::string& description) override {
    auto wname = toWide(name);
    if (!wname) return fail(wname.error());
    auto w = wideConfig(config);
    if (!w) return fail(w.error());
    // A null account means LocalSystem, and a null group means none. The full access requested
    // here does not depend on serviceAccess_.
    SC_HANDLE s = CreateServiceW(h_.get(), wname->c_str(), w->display.c_str(), SERVICE_ALL_ACCESS, config.serviceType,
                                 config.startType, config.errorControl, w->binary.c_str(),
                                 w->group.empty() ? nullptr : w->group.c_str(), nullptr, w->deps.c_str(),
                                 w->account.empty() ? nullptr : w->account.c_str(), nullptr);
    if (s == nullptr) return fail(lastSCMError());
    // Takes ownership before the description is set, so the handle is closed on the failure path
    // too.
    auto handle = std::make_unique<Win32ServiceHandle>(s);
    // The service exists from here on; a later installation sets the description again.
    if (auto st = setDescription(s, description); !st) return fail(st.error());
    return handle;
  }

  Result<std::unique_ptr<TerminableProcess>> openProcessForTermination(std::uint32_t pid) override {
    // terminate needs PROCESS_TERMINATE and waitForExit needs SYNCHRONIZE.
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return fail(lastError());
    return std::make_unique<Win32Process>(h);
  }

 private:
  ServiceHandleCloser h_;
  DWORD serviceAccess_;
};

}  // namespace

Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManager() {
  // Full access normally takes an elevated administrator; others get an access error here rather
  // than at a later call.
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (h == nullptr) return fail(lastSCMError());
  return std::make_unique<Win32ServiceControlManager>(h, SERVICE_ALL_ACCESS);
}

Result<std::unique_ptr<ServiceControlManager>> connectServiceControlManagerForQuery() {
  // Connecting alone is open to ordinary users, so states can be read without elevation.
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (h == nullptr) return fail(lastSCMError());
  return std::make_unique<Win32ServiceControlManager>(h, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
}

}  // namespace vk::platform
