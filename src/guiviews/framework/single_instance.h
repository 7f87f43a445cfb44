// One GUI per Windows session. The first copy owns a per-session mutex and listens on an
// activation event; a later copy asks it to show its window and ends. An elevated copy that
// replaces a running GUI waits up to 15 s for the old one to let go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "guiviews/framework/ui_prompts.h"
#include "platform/session_objects.h"

namespace vk {

inline constexpr std::uint32_t kElevatedReplacementWaitMs = 15000;

struct SingleInstanceHooks {
  // A message box without owner, titled "Vardelkin".
  std::function<void(const std::string& text, MessageIcon icon)> messageBox;
  // One line to standard output.
  std::function<void(const std::string& line)> writeStdout;
  // Starts the listener's body on a new thread; empty: a detached std::thread.
  std::function<void(std::function<void()>)> startThread;
};

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(platform::SessionObjects& objects, std::uint32_t sessionID, SingleInstanceHooks hooks);

  // True when this process now owns the GUI mutex and may run the GUI. args: the arguments
  // after the program path.
  bool acquireSingleInstanceForGUI(const std::vector<std::string>& args);
  // Closes the event (ending the listener) and releases the mutex.
  void releaseSingleInstance();
  // Once: a thread that runs onActivate for every signal of the event.
  void startSingleInstanceActivationListener(std::function<void()> onActivate);

  const std::string& mutexName() const { return mutexName_; }
  bool ownsMutex() const { return singleInstanceMutex_ != 0; }
  bool hasActivationEvent() const { return activationEvent_ != 0; }

 private:
  bool ownMutex(platform::ObjectHandle handle);
  void box(const std::string& text, MessageIcon icon);

  platform::SessionObjects& objects_;
  SingleInstanceHooks hooks_;
  std::string mutexName_, eventName_;
  platform::ObjectHandle singleInstanceMutex_ = 0;
  platform::ObjectHandle activationEvent_ = 0;
  bool activationListenerStarted_ = false;
};

}  // namespace vk
