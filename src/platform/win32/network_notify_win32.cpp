// NotifyIpInterfaceChange and NotifyRouteChange2. The callback's context lives until the
// registration is cancelled; CancelMibChangeNotify2 waits for a callback under way.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/network_notify.h"
#include "platform/win32/network_rows_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

// One registration with Windows. Its own address is the context the callbacks receive, so it stays
// at one place on the heap, and destroying it cancels first, while callback_ is still alive.
template <typename Fn>
class MibRegistration final : public NetworkChangeRegistration {
 public:
  explicit MibRegistration(Fn callback) : callback_(std::move(callback)) {}
  ~MibRegistration() override { cancel(); }

  void cancel() override {
    // Null means never registered or already cancelled, which makes a second cancel, or the
    // destructor after a cancel, do nothing.
    if (handle_ == nullptr) return;
    (void)CancelMibChangeNotify2(handle_);
    handle_ = nullptr;
  }

  Fn callback_;
  HANDLE handle_ = nullptr;
};

using InterfaceRegistration = MibRegistration<InterfaceChangeFn>;
using RouteRegistration = MibRegistration<RouteChangeFn>;

VOID WINAPI onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<InterfaceRegistration*>(context)->callback_();
}

VOID WINAPI onRouteChange(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
  auto* reg = static_cast<RouteRegistration*>(context);
  // A notification may come without a row; it is passed on as null, so the callback must accept a
  // null pointer.
  if (row == nullptr) {
    reg->callback_(nullptr);
    return;
  }
  // The converted row lives only for this call, so a callback that needs it later has to copy it.
  const IPForwardRow plain = forwardRowOf(*row);
  reg->callback_(&plain);
}

// The registration call fills the handle; the context is the registration itself.
template <typename Fn, typename Register>
Result<std::unique_ptr<NetworkChangeRegistration>> registerChange(Fn callback, Register call) {
  // Refused before Windows is asked, since the handlers above call callback_ without checking it.
  if (!callback) return fail(win32::systemError(ERROR_INVALID_PARAMETER));
  auto reg = std::make_unique<MibRegistration<Fn>>(std::move(callback));
  const DWORD rc = call(reg.get(), &reg->handle_);
  if (rc != NO_ERROR) {
    // After a refusal there is nothing to cancel, so the handle is cleared before the destructor
    // runs.
    reg->handle_ = nullptr;
    return fail(win32::systemError(rc));
  }
  return std::unique_ptr<NetworkChangeRegistration>(std::move(reg));
}

}  // namespace

Result<std::unique_ptr<NetworkChangeRegistration>> notifyIpInterfaceChange(InterfaceChangeFn callback) {
  return registerChange(std::move(callback), [](InterfaceRegistration* reg, HANDLE* handle) {
    // AF_UNSPEC covers IPv4 and IPv6 with one registration; FALSE asks for no initial call, so the
    // callback runs only on a change.
    return NotifyIpInterfaceChange(AF_UNSPEC, onInterfaceChange, reg, FALSE, handle);
  });
}

Result<std::unique_ptr<NetworkChangeRegistration>> notifyRouteChange2(RouteChangeFn callback) {
  return registerChange(std::move(callback), [](RouteRegistration* reg, HANDLE* handle) {
    return NotifyRouteChange2(AF_UNSPEC, onRouteChange, reg, FALSE, handle);
  });
}

}  // namespace vk::platform
