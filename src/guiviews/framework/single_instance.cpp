/*
 * Decides through a named mutex whether this process may run the GUI, and lets later copies reach
 * the running one through a named event. A copy that creates the mutex, or whose wait on the
 * existing one succeeds, keeps the handle and creates the event. The listener can start only after
 * that, since it needs the event's handle. In both handle fields 0 means nothing is held.
 */
#include "guiviews/framework/single_instance.h"

#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "core/command_line.h"
#include "guiviews/framework/gui_names.h"

namespace vk {

SingleInstanceGuard::SingleInstanceGuard(platform::SessionObjects& objects, std::uint32_t sessionID,
                                         SingleInstanceHooks hooks)
    : objects_(objects),
      hooks_(std::move(hooks)),
      mutexName_(singleInstanceMutexName(sessionID)),
      eventName_(singleInstanceEventName(sessionID)) {
  if (!hooks_.startThread) {
    // Nothing joins a detached thread: it runs until waitEvent returns something other than
    // kWaitObject0.
    hooks_.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
}

void SingleInstanceGuard::box(const std::string& text, MessageIcon icon) {
  if (hooks_.messageBox) hooks_.messageBox(text, icon);
}

bool SingleInstanceGuard::ownMutex(platform::ObjectHandle handle) {
  singleInstanceMutex_ = handle;
  // Without the event the GUI runs without activation; later copies then show their box.
  if (auto event = objects_.createEvent(eventName_)) activationEvent_ = *event;
  return true;
}

bool SingleInstanceGuard::acquireSingleInstanceForGUI(const std::vector<std::string>& args) {
  auto created = objects_.createMutex(mutexName_);
  if (!created) {
    if (created.error().is(platform::objectNameInvalid)) {
      box("Ошибка подготовки single-instance mutex: " + created.error().message(), MessageIcon::error);
    } else {
      box(sformat("Не удалось создать single-instance mutex %s: %v", mutexName_, created.error()), MessageIcon::error);
    }
    return false;
  }
  if (!created->alreadyExists) return ownMutex(created->handle);

  // A blank --pending-action value trims to nothing and does not count. Without a replacement the
  // wait is 0 ms, which only tests the mutex.
  const bool elevatedReplacement =
      !trimSpace(argValueIn(args, "--pending-action")).empty() || hasArgIn(args, "--elevated-gui");
  const std::uint32_t waitMs = elevatedReplacement ? kElevatedReplacementWaitMs : 0;
  if (hooks_.writeStdout) {
    hooks_.writeStdout(sformat("single-instance: existing GUI mutex, elevatedReplacement=%v waitMs=%d\n",
                               elevatedReplacement, waitMs));
  }
  const std::uint32_t result = objects_.waitMutex(created->handle, waitMs);
  // An abandoned mutex, left by an owner that ended without releasing it, still passes to the
  // waiter.
  if (result == platform::kWaitObject0 || result == platform::kWaitAbandoned) return ownMutex(created->handle);

  objects_.closeMutex(created->handle);
  // Comes before the signal, so a second tray copy neither activates the running GUI nor shows a
  // box.
  if (hasArgIn(args, "--tray")) return false;
  if (result != platform::kWaitTimeout) {
    box(sformat("Vardelkin уже запущен или mutex занят. wait result=0x%X", result), MessageIcon::information);
  } else if (!objects_.signalEvent(eventName_)) {
    box("Vardelkin уже запущен в этом сеансе Windows. Повторная копия GUI не будет открыта.", MessageIcon::information);
  }
  return false;
}

void SingleInstanceGuard::startSingleInstanceActivationListener(std::function<void()> onActivate) {
  // Returning before the flag is set lets a call made without an event be repeated after a
  // successful acquire.
  if (activationEvent_ == 0 || activationListenerStarted_) return;
  activationListenerStarted_ = true;
  // The body holds only what outlives the guard: the process-wide objects and the handle.
  hooks_.startThread([&objects = objects_, event = activationEvent_, onActivate = std::move(onActivate)] {
    while (objects.waitEvent(event) == platform::kWaitObject0) {
      if (onActivate) onActivate();
    }
  });
}

void SingleInstanceGuard::releaseSingleInstance() {
  // The event is closed before the mutex is released, so a copy waiting for the mutex gets it only
  // after that. Zeroed handles make a second call do nothing.
  if (activationEvent_ != 0) {
    objects_.closeEvent(activationEvent_);
    activationEvent_ = 0;
  }
  if (singleInstanceMutex_ != 0) {
    objects_.releaseMutex(singleInstanceMutex_);
    singleInstanceMutex_ = 0;
  }
}

}  // namespace vk
