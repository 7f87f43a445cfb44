/*
 * Runs tasks on background threads, one at a time per key, with a single waiting slot behind the
 * running one. queueTask starts a thread for a free key or fills the slot, and runTaskQueue works
 * through the key until the slot is empty. Background tasks get a GUITaskYield, whose steps are
 * refused once a user action starts on the key they yield to; that action first waits for steps
 * already running. guiTasksMu_ guards the tables, while atomic counters track busy chains and
 * unfinished user actions.
 */
#include "guiviews/framework/gui_tasks.h"

#include <exception>
#include <thread>

#include "base/format.h"
#include "base/text.h"

namespace vk {

// Rethrows to find the type, so the pointer must hold an exception; anything not derived from
// std::exception gets the fixed text.
std::string exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

GUITasks::GUITasks(GUITaskHooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.startThread) {
    hooks_.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
}

void GUITasks::setButtonsBusyHook(std::function<void()> hook) {
  std::lock_guard guard(guiTasksMu_);
  hooks_.setButtonsBusy = std::move(hook);
}

void GUITasks::setStatusRefreshHook(std::function<void(bool probe)> hook) {
  std::lock_guard guard(guiTasksMu_);
  hooks_.requestStatusRefresh = std::move(hook);
}

void GUITasks::say(const std::string& text) {
  if (hooks_.setTasksLabel) hooks_.setTasksLabel(text);
  if (hooks_.log) hooks_.log(text);
}

bool GUITasks::runTaskKey(std::string key, const std::string& label, std::function<void()> fn) {
  return queueTask(std::move(key), queuedTask{label, std::move(fn), true});
}

bool GUITasks::runBackgroundTaskKey(std::string key, const std::string& label, std::string yieldsTo,
                                    std::function<void(GUITaskYield&)> fn) {
  if (!fn) return false;
  std::uint64_t since = 0;
  {
    std::lock_guard guard(guiTasksMu_);
    // Taken when the task is queued, not when it runs, so a user action that starts in between
    // already counts as a reason to yield. A key with no start yet gives 0, and its first start
    // makes it 1.
    if (auto started = userStarts_.find(yieldsTo); started != userStarts_.end()) since = started->second;
  }
  return queueTask(std::move(key), queuedTask{label,
                                              [this, yieldsTo = std::move(yieldsTo), since, fn = std::move(fn)] {
                                                GUITaskYield yield(*this, yieldsTo, since);
                                                fn(yield);
                                              },
                                              false});
}

bool GUITasks::queueTask(std::string key, queuedTask task) {
  if (!task.fn) return false;
  key = std::string(trimSpace(key));
  // A blank key makes the label the key, so tasks with different labels then run side by side.
  if (key.empty()) key = task.name;
  const std::string label = task.name;
  const bool userAction = task.userAction;
  std::unique_lock lock(guiTasksMu_);
  const std::function<void()> setButtonsBusy = userAction ? hooks_.setButtonsBusy : nullptr;
  if (auto running = guiTasksRunning_.find(key); running != guiTasksRunning_.end()) {
    // Copied because the table entry may change or vanish once the lock is released.
    const std::string runningLabel = running->second;
    // A task keyed by its own label is refused while the same one runs. With a separate key the
    // new task takes the waiting slot even if the labels match.
    if (label == key && runningLabel == label) {
      lock.unlock();
      say("Уже выполняется: " + runningLabel);
      return false;
    }
    // The slot holds one task: with A running, queueing B and then C drops B. A dropped user
    // action will not run to lower the counter, so its count is taken back here.
    if (auto replaced = guiTasksPending_.find(key); replaced != guiTasksPending_.end() && replaced->second.userAction) {
      userActions_.fetch_sub(1);
    }
    if (userAction) userActions_.fetch_add(1);
    guiTasksPending_[key] = std::move(task);
    lock.unlock();
    // A user action waiting behind a job the user did not ask for still holds the buttons.
    if (setButtonsBusy) setButtonsBusy();
    say(sformat("В очереди: %s · сейчас выполняется: %s", label, runningLabel));
    return true;
  }
  guiTasksRunning_[key] = label;
  if (userAction) userActions_.fetch_add(1);
  lock.unlock();
  // Counts chains, not tasks: a task taken from the waiting slot runs on its key's thread and does
  // not raise this number.
  const int n = guiBusyTasks_.fetch_add(1) + 1;
  if (setButtonsBusy) setButtonsBusy();
  if (hooks_.setTasksLabel) {
    hooks_.setTasksLabel(n == 1 ? "Выполняется: " + label : sformat("Выполняется задач: %d · %s", n, label));
  }
  hooks_.startThread([this, key, task = std::move(task)]() mutable { runTaskQueue(key, std::move(task)); });
  return true;
}

void GUITasks::yieldBackgroundTo(const std::string& key) {
  std::unique_lock lock(guiTasksMu_);
  // Raised before the wait, so background steps that have not begun are refused from now on and
  // only those already running are waited for.
  ++userStarts_[key];
  yieldChanged_.notify_all();
  yieldChanged_.wait(lock, [&] {
    const auto steps = yieldingSteps_.find(key);
    return steps == yieldingSteps_.end() || steps->second == 0;
  });
}

void GUITasks::runTaskQueue(const std::string& key, queuedTask task) {
  std::string last;
  // The refresh that re-enables the action buttons once no user action is left.
  const auto requestRefresh = [this] {
    // Under the lock, so a hook taken back is never called afterwards; the refresh only posts.
    std::lock_guard guard(guiTasksMu_);
    if (hooks_.requestStatusRefresh) hooks_.requestStatusRefresh(false);
  };
  bool usersDone = false;
  for (;;) {
    if (hooks_.setTasksLabel) hooks_.setTasksLabel("Выполняется: " + task.name);
    if (hooks_.log) hooks_.log(sformat("== Задача начата: %s ==", task.name));
    // Done before the task's function, so the user action does not overlap a background step that
    // yields to this key.
    if (task.userAction) yieldBackgroundTo(key);
    try {
      task.fn();
    } catch (...) {
      if (hooks_.log) hooks_.log(sformat("PANIC в задаче %s: %v", task.name, exceptionText(std::current_exception())));
    }
    if (hooks_.log) hooks_.log(sformat("== Задача завершена: %s ==", task.name));
    last = task.name;
    // fetch_sub returns the value before the subtraction, so 1 means that this was the last user
    // action, waiting ones included.
    usersDone = task.userAction && userActions_.fetch_sub(1) == 1;
    // The finished task's closure is released before the next one starts.
    task = {};
    // Looking for a waiting task and freeing the key happen under one lock. A task queued at this
    // moment either is found here or sees a free key and starts its own thread; it cannot be left
    // in the slot.
    std::unique_lock lock(guiTasksMu_);
    auto waiting = guiTasksPending_.find(key);
    if (waiting == guiTasksPending_.end()) {
      guiTasksRunning_.erase(key);
      break;
    }
    task = std::move(waiting->second);
    guiTasksPending_.erase(waiting);
    guiTasksRunning_[key] = task.name;
    lock.unlock();
    // The chain goes on, perhaps with a long background task, so the refresh is asked for now and
    // not at the chain's end.
    if (usersDone) requestRefresh();
    usersDone = false;
  }
  const int n = guiBusyTasks_.fetch_sub(1) - 1;
  if (n == 0) {
    if (hooks_.setTasksLabel) hooks_.setTasksLabel("Готово: " + last);
  } else if (hooks_.setTasksLabel) {
    hooks_.setTasksLabel(sformat("Выполняется задач: %d", n));
  }
  // With another chain still busy n is 1, yet the refresh is needed if the last user action ended
  // here.
  if (n == 0 || usersDone) requestRefresh();
  // The chain's last touch of this object: whoever destroys it later takes the lock after this.
  std::lock_guard guard(guiTasksMu_);
}

bool GUITaskYield::yieldedLocked() const {
  if (yieldsTo_.empty()) return false;
  const auto started = tasks_.userStarts_.find(yieldsTo_);
  // Compares for difference: a task queued when the count was 2 yields as soon as it becomes 3.
  return started != tasks_.userStarts_.end() && started->second != since_;
}

bool GUITaskYield::yielded() const {
  std::lock_guard guard(tasks_.guiTasksMu_);
  return yieldedLocked();
}

bool GUITaskYield::unlessYielded(const std::function<void()>& fn) {
  if (yieldsTo_.empty()) {
    if (fn) fn();
    return true;
  }
  {
    std::lock_guard guard(tasks_.guiTasksMu_);
    if (yieldedLocked()) return false;
    // Counted under the same lock as the check, so a starting user action either sees this step
    // and waits, or has already caused its refusal.
    ++tasks_.yieldingSteps_[yieldsTo_];
  }
  // A destructor lowers the count even when fn throws; otherwise the user action would wait
  // forever.
  struct StepEnd {
    GUITaskYield& self;
    ~StepEnd() {
      std::lock_guard guard(self.tasks_.guiTasksMu_);
      --self.tasks_.yieldingSteps_[self.yieldsTo_];
      self.tasks_.yieldChanged_.notify_all();
    }
  } end{*this};
  if (fn) fn();
  return true;
}

bool GUITaskYield::pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(tasks_.guiTasksMu_);
  // A zero or negative pause skips the wait and just reports whether the task may go on.
  if (pause > std::chrono::milliseconds::zero()) {
    // The condition ends the wait early when a user action starts, and a wake-up for another key's
    // step goes back to waiting.
    tasks_.yieldChanged_.wait_for(lock, pause, [this] { return yieldedLocked(); });
  }
  return !yieldedLocked();
}

GUITasks::~GUITasks() { std::lock_guard guard(guiTasksMu_); }

}  // namespace vk
