// The GUI thread's dispatcher on Windows: functions posted from any thread run on the thread
// that made the dispatcher, from its message loop, in the order they were posted.
//
// They travel through a message-only window rather than a thread message, since the modal
// loops of Windows (a message box, a menu, a window being moved or sized) dispatch window
// messages and drop thread messages. Once the message loop has ended the dispatcher is
// closed: what is still queued is dropped, and later posts never run.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "guiviews/framework/ui_dispatch.h"

namespace vk::gui::win32 {

class Win32UIDispatcher final : public UIDispatcher {
 public:
  // Made on the GUI thread, which its functions then run on.
  static Result<std::unique_ptr<Win32UIDispatcher>> create();
  // Closes it (on the GUI thread).
  ~Win32UIDispatcher() override;
  Win32UIDispatcher(const Win32UIDispatcher&) = delete;
  Win32UIDispatcher& operator=(const Win32UIDispatcher&) = delete;

  // Any thread. Dropped once closed.
  void post(UIFn fn) override;
  // GUI thread, when the message loop has ended: drops what is queued, refuses what comes.
  void close();
  bool closed() const;
  // Functions waiting to run.
  std::size_t queued() const;

 private:
  Win32UIDispatcher() = default;
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the functions queued when it starts; later ones come with a wake of their own.
  void runQueued() noexcept;

  HWND window_ = nullptr;
  mutable std::mutex mu_;
  std::deque<UIFn> queue_;
  bool wakePosted_ = false;
  bool closed_ = false;
};

}  // namespace vk::gui::win32
