// Running work on the GUI thread from any thread. Only the GUI thread touches widgets; every
// other thread hands its widget work over through one of the three runners here.
//
// The toolkit side is a UIDispatcher: it queues a function for the GUI thread, first in first
// out (Qt: a queued invocation on the main window; tests: a manual queue). Until the main
// window exists and the GUI thread is recorded, every runner calls its function at once on the
// calling thread, so start-up code needs no message loop.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace vk {

using UIFn = std::function<void()>;

class UIDispatcher {
 public:
  virtual ~UIDispatcher() = default;
  // Queues the function for the GUI thread's message loop; functions run in posting order.
  // Functions posted after the loop has ended never run.
  virtual void post(UIFn fn) = 0;
};

// Runs a function on a background thread after a delay (the log flush, icon re-application).
class DelayRunner {
 public:
  virtual ~DelayRunner() = default;
  virtual void runAfter(std::chrono::milliseconds delay, UIFn fn) = 0;
};

// A detached thread per call that sleeps and then runs the function.
DelayRunner& threadDelayRunner();

// The key of a latest-wins update: a widget's identity or a fixed text. The two kinds never
// compare equal.
using UIKey = std::variant<const void*, std::string>;

// Per key only the newest pending function runs, once.
class latestUIUpdates {
 public:
  using Scheduler = std::function<void(UIFn runner)>;

  // Stores fn as the key's pending function; when nothing was pending, hands one runner for
  // the key to the scheduler.
  void Post(const UIKey& key, UIFn fn, const Scheduler& scheduler);
  // Drops what is pending for the key and calls fn on the calling thread.
  void ApplyNow(const UIKey& key, const UIFn& fn);
  std::size_t pendingCount() const;

 private:
  struct latestUIUpdate {
    UIFn apply;
  };
  mutable std::mutex mu_;
  std::map<UIKey, std::shared_ptr<latestUIUpdate>> pending_;
};

class GUIDispatch {
 public:
  // The main window exists from now on, with this dispatcher behind it (never detached).
  void attachMainWindow(UIDispatcher& dispatcher);
  void setGUIThread(std::thread::id id);
  bool mainWindowExists() const { return dispatcher_.load() != nullptr; }
  // A call from here must be posted: the window exists, the GUI thread is known and this is
  // another thread.
  bool offGUIThread() const;

  // Post and go on.
  void runOnUI(UIFn fn);
  // Post and wait without a time-out; an exception of fn reaches the waiting caller.
  void runOnUISync(const UIFn& fn);
  // Post under a key; only the newest function per key runs; nothing once exiting.
  void runLatestOnUI(const UIKey& key, UIFn fn);

  // Modal questions, one at a time: a toolkit's modal loop still runs posted work, so a
  // question posted while another question or dialog is open would open over it and hide it.
  // A question posted here waits until the open one has closed, and the waiting ones are asked
  // in the order they came.
  void askOnUI(UIFn question);
  // askOnUI for a background thread that waits until the question has been answered; on the
  // GUI thread the question is asked at once.
  void askOnUISync(const UIFn& question);
  // The prompts' account of the modal question or dialog open now; GUI thread only.
  void modalOpened();
  void modalClosed();

  // Set once when the GUI exits; latest-wins work is dropped from then on.
  std::atomic<bool> guiExiting{false};

 private:
  // On the GUI thread: asks at once unless a modal is open, else waits in line.
  void askWhenNoModal(UIFn question);
  void askNextWaiting();
  // Really posts, also from the GUI thread (where runOnUI would run at once).
  void postLater(UIFn fn);

  std::atomic<UIDispatcher*> dispatcher_{nullptr};
  std::atomic<std::thread::id> guiThreadID_{};
  latestUIUpdates latest_;
  std::mutex questionsMu_;
  int openModals_ = 0;
  std::deque<UIFn> waitingQuestions_;
};

}  // namespace vk
