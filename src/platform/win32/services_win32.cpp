// The real service dispatcher. StartServiceCtrlDispatcherW blocks the calling thread and runs
// ServiceMain on a thread of its own; the control handler runs on the calling thread and only
// queues the request, so the handler's loop decides what to do with it.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

struct Dispatch {
  std::wstring name;
  ServiceHandler handler;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  DWORD registerError = ERROR_SUCCESS;
  ServiceControlQueue queue;
  std::mutex mu;
  ServiceStatus current;
  DWORD checkPoint = 0;
};

// ServiceMain gets no context argument; one dispatch runs per process.
Dispatch* activeDispatch = nullptr;

bool pendingState(ServiceState s) {
  return s == ServiceState::startPending || s == ServiceState::stopPending || s == ServiceState::continuePending ||
         s == ServiceState::pausePending;
}

void report(Dispatch& d, const ServiceStatus& status) {
  std::lock_guard lock(d.mu);
  d.checkPoint = pendingState(status.state) ? d.checkPoint + 1 : 0;
  d.current = status;
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = static_cast<DWORD>(status.state);
  s.dwControlsAccepted = status.controlsAccepted;
  s.dwWin32ExitCode = status.win32ExitCode;
  s.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  s.dwCheckPoint = d.checkPoint;
  s.dwWaitHint = status.waitHintMs;
  // A failed report leaves the manager with the previous one; the service goes on.
  (void)SetServiceStatus(d.statusHandle, &s);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* d = static_cast<Dispatch*>(context);
  ServiceStatus current;
  {
    std::lock_guard lock(d->mu);
    current = d->current;
  }
  d->queue.push({static_cast<std::uint32_t>(control), current});
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  Dispatch& d = *activeDispatch;
  d.statusHandle = RegisterServiceCtrlHandlerExW(d.name.c_str(), controlHandler, &d);
  if (d.statusHandle == nullptr) {
    d.registerError = GetLastError();
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(win32::fromWide(argv[i] != nullptr ? argv[i] : L""));
  const ServiceStatusReporter reporter = [&d](const ServiceStatus& status) { report(d, status); };
  const ServiceExit exit = d.handler(args, d.queue, reporter);
  ServiceStatus stopped;
  stopped.state = ServiceState::stopped;
  stopped.win32ExitCode = exit.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.exitCode;
  stopped.serviceSpecificExitCode = exit.serviceSpecific ? exit.exitCode : 0;
  report(d, stopped);
}

Error dispatcherError(DWORD code) {
  if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    return Error(win32::systemMessage(code), errServiceControllerConnect);
  }
  return win32::systemError(code);
}

}  // namespace

Status runServiceDispatcher(std::string_view serviceName, ServiceHandler handler) {
  auto name = win32::toWide(serviceName);
  if (!name) return fail(name.error());
  Dispatch d;
  d.name = std::move(*name);
  d.handler = std::move(handler);
  activeDispatch = &d;
  SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  activeDispatch = nullptr;
  if (!ok) return fail(dispatcherError(err));
  if (d.registerError != ERROR_SUCCESS) return fail(win32::systemError(d.registerError));
  return {};
}

}  // namespace vk::platform
