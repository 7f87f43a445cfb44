// What the privileged service actions reach outside themselves besides the tasks and the
// dispatch: the operations on the service, this program's rights and its elevated copy, what
// the service says of a proxy it keeps, and where the window shows an action's outcome. The
// window implements each once; the actions hold them by reference, so each is there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "guiviews/framework/window_shell_port.h"
#include "guiviews/status/service_status_port.h"
#include "systemdns/dns_proxy_listing.h"

namespace vk {

// The in-process operations, each run with administrator rights and reporting success.
class ServiceOperationsPort {
 public:
  virtual ~ServiceOperationsPort() = default;
  virtual bool installServiceDirect() = 0;
  virtual bool uninstallServiceDirect() = 0;
  virtual bool startServiceDirect() = 0;
  virtual bool stopServiceDirectWithin(std::chrono::milliseconds limit) = 0;
  virtual bool updateServiceFileDirect() = 0;
  virtual bool bootstrapServiceDirect() = 0;
};

// This process's rights and the hand-over to an elevated copy of this program.
class ElevationPort {
 public:
  virtual ~ElevationPort() = default;
  virtual bool isProcessElevated() = 0;
  // This executable started elevated through the shell; true when the shell took it.
  virtual bool shellExecuteRunAsSelf(const std::vector<std::string>& args) = 0;
  // The update build this window has offered already, which the elevated copy must not offer
  // again by itself; empty: none.
  virtual std::string offeredUpdateBuild() = 0;
};

// A proxy the service keeps answering because the Windows DNS could not be given back.
// Asked in the action's task.
class KeptProxyPort {
 public:
  virtual ~KeptProxyPort() = default;
  // What the service says of it (its last error); empty when there is none.
  virtual std::string keptProxyNote() = 0;
  // The adapters whose Windows DNS lists 127.0.0.1 or ::1, or a reading that failed.
  virtual WindowsDNSOnProxy windowsDNSOnProxy() = 0;
};

// Where the window shows an action's outcome and asks before one; any thread.
class ServiceActionViewPort {
 public:
  virtual ~ServiceActionViewPort() = default;
  // The service page's status line.
  virtual void showActionResult(const std::string& text) = 0;
  // A failed action's message box over the window: posted to the GUI thread, not awaited.
  virtual void showActionFailure(const std::string& title, const std::string& text) = 0;
  // A question over the window whose default is no; the action's task waits for the answer.
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
  // Where the user of this window looks first (the simple panel's status line).
  virtual void showWhereTheUserLooks(const std::string& text) = 0;
};

struct PrivilegedActionPorts {
  ServiceOperationsPort& operations;
  ElevationPort& elevation;
  KeptProxyPort& keptProxy;
  ServiceActionViewPort& view;
  ServiceStatusPort& status;
  // Ends the GUI after a hand-over.
  WindowShellPort& shell;
};

}  // namespace vk
