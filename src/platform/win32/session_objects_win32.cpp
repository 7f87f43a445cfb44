// sddl.h needs the declarations of windows.h before it.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "platform/session_objects.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

// Generic all access for authenticated users, so an elevated copy and the user's plain copy
// share the objects.
constexpr wchar_t kCrossElevationSDDL[] = L"D:(A;;GA;;;AU)";

// The attributes for the create calls; without a descriptor the objects get the default
// security. The descriptor is freed when this ends.
class CrossElevationAttributes {
 public:
  CrossElevationAttributes() {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kCrossElevationSDDL, SDDL_REVISION_1, &sd, nullptr) &&
        sd != nullptr) {
      descriptor_ = sd;
      attrs_.nLength = sizeof(attrs_);
      attrs_.lpSecurityDescriptor = sd;
      attrs_.bInheritHandle = FALSE;
    }
  }
  ~CrossElevationAttributes() {
    if (descriptor_) LocalFree(descriptor_);
  }
  CrossElevationAttributes(const CrossElevationAttributes&) = delete;
  CrossElevationAttributes& operator=(const CrossElevationAttributes&) = delete;
  // The pointer refers into this object, so callers keep it in a named local across the create
  // call.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attrs_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attrs_{};
};

// ObjectHandle carries the HANDLE's bits as a number; 0 stands for no handle in the release and
// close methods.
HANDLE asHandle(ObjectHandle h) { return reinterpret_cast<HANDLE>(h); }
ObjectHandle fromHandle(HANDLE h) { return reinterpret_cast<ObjectHandle>(h); }

// Wraps a failed conversion in objectNameInvalid, so a bad name can be told from a failed system
// call.
Result<std::wstring> objectName(const std::string& name) {
  auto wide = win32::toWide(name);
  if (!wide) return fail(wide.error().wrap(objectNameInvalid.text, objectNameInvalid));
  return wide;
}

class Win32SessionObjects final : public SessionObjects {
 public:
  Result<CreatedMutex> createMutex(const std::string& name) override {
    auto wide = objectName(name);
    if (!wide) return fail(wide.error());
    CrossElevationAttributes attrs;
    // TRUE asks for ownership at creation, but Windows ignores it when the mutex already exists.
    // The caller then has to get ownership through waitMutex.
    HANDLE h = CreateMutexW(attrs.get(), TRUE, wide->c_str());
    if (h == nullptr) return fail(win32::lastError());
    // Windows reports an existing mutex through the last error of a successful call. It must be
    // read before attrs is destroyed, as LocalFree could change it.
    return CreatedMutex{fromHandle(h), GetLastError() == ERROR_ALREADY_EXISTS};
  }

  std::uint32_t waitMutex(ObjectHandle mutex, std::uint32_t ms) override {
    return static_cast<std::uint32_t>(WaitForSingleObject(asHandle(mutex), ms));
  }

  // A mutex belongs to a thread, so this must run on the thread that acquired it. The handle is
  // closed even if the release fails.
  void releaseMutex(ObjectHandle mutex) override {
    if (mutex == 0) return;
    ReleaseMutex(asHandle(mutex));
    CloseHandle(asHandle(mutex));
  }

  void closeMutex(ObjectHandle mutex) override {
    if (mutex != 0) CloseHandle(asHandle(mutex));
  }

  Result<ObjectHandle> createEvent(const std::string& name) override {
    auto wide = objectName(name);
    if (!wide) return fail(wide.error());
    CrossElevationAttributes attrs;
    // Auto-reset and initially unset: a signal wakes one waiter and is then used up. Signals sent
    // before a wait are kept, but several count as one. An event that already has this name is
    // opened and returned the same way.
    HANDLE h = CreateEventW(attrs.get(), FALSE, FALSE, wide->c_str());
    if (h == nullptr) return fail(win32::lastError());
    return fromHandle(h);
  }

  // Opens the event without creating it, so false also means that nobody holds an event of that
  // name.
  bool signalEvent(const std::string& name) override {
    auto wide = objectName(name);
    if (!wide) return false;
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide->c_str());
    if (h == nullptr) return false;
    const bool set = SetEvent(h) != 0;
    CloseHandle(h);
    return set;
  }

  std::uint32_t waitEvent(ObjectHandle event) override {
    return static_cast<std::uint32_t>(WaitForSingleObject(asHandle(event), INFINITE));
  }

  void closeEvent(ObjectHandle event) override {
    if (event != 0) CloseHandle(asHandle(event));
  }
};

}  // namespace

SessionObjects& systemSessionObjects() {
  // Never deleted, so the reference stays valid even while static objects are being destroyed at
  // exit.
  static auto* objects = new Win32SessionObjects;
  return *objects;
}

std::uint32_t currentWindowsSessionID() {
  DWORD session = 0;
  // A failed look-up gives 0, which is also the number of the session services run in.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 0;
  return static_cast<std::uint32_t>(session);
}

}  // namespace vk::platform
