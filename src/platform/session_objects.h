// Named kernel objects of the signed-in user's Windows session: the GUI's single-instance
// mutex and its activation event. Both carry a security descriptor that lets the elevated and
// the non-elevated process of one user open them.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace vk::platform {

// Wait results, as WaitForSingleObject gives them.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitAbandoned = 0x80;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// The object's name cannot be passed to the system (not convertible to UTF-16).
inline const ErrorKind objectNameInvalid{"object name cannot be converted"};

using ObjectHandle = std::intptr_t;  // 0: none

struct CreatedMutex {
  ObjectHandle handle = 0;
  // Another process made it first; this handle does not own it.
  bool alreadyExists = false;
};

class SessionObjects {
 public:
  virtual ~SessionObjects() = default;
  // Creates or opens the mutex, asking for ownership when it is new.
  virtual Result<CreatedMutex> createMutex(const std::string& name) = 0;
  // Waits up to ms for ownership: kWaitObject0, kWaitAbandoned (a dead owner's), kWaitTimeout
  // or kWaitFailed.
  virtual std::uint32_t waitMutex(ObjectHandle mutex, std::uint32_t ms) = 0;
  // Gives up ownership and closes the handle.
  virtual void releaseMutex(ObjectHandle mutex) = 0;
  // Closes a handle that does not own its mutex.
  virtual void closeMutex(ObjectHandle mutex) = 0;

  // An automatic-reset event, not signalled.
  virtual Result<ObjectHandle> createEvent(const std::string& name) = 0;
  // Opens the named event of another process and sets it; false when it cannot.
  virtual bool signalEvent(const std::string& name) = 0;
  // Waits without a time-out: kWaitObject0 when set, anything else when the wait fails (on the
  // posix backend also once another thread closed the event).
  virtual std::uint32_t waitEvent(ObjectHandle event) = 0;
  virtual void closeEvent(ObjectHandle event) = 0;
};

SessionObjects& systemSessionObjects();

// The Windows session of this process (ProcessIdToSessionId); 0 when it cannot be read.
std::uint32_t currentWindowsSessionID();

}  // namespace vk::platform
