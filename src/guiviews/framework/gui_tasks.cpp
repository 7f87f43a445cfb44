#include "guiviews/framework/gui_tasks.h"

#include <exception>
#include <thread>

#include "base/format.h"
#include "base/text.h"

namespace vk {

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
  if (!fn) return false;
  key = std::string(trimSpace(key));
  if (key.empty()) key = label;
  std::unique_lock lock(guiTasksMu_);
  if (auto running = guiTasksRunning_.find(key); running != guiTasksRunning_.end()) {
    const std::string runningLabel = running->second;
    if (label == key && runningLabel == label) {
      lock.unlock();
      say("Уже выполняется: " + runningLabel);
      return false;
    }
    guiTasksPending_[key] = queuedTask{label, std::move(fn)};
    lock.unlock();
    say(sformat("В очереди: %s · сейчас выполняется: %s", label, runningLabel));
    return true;
  }
  guiTasksRunning_[key] = label;
  const std::function<void()> setButtonsBusy = hooks_.setButtonsBusy;
  lock.unlock();
  const int n = guiBusyTasks_.fetch_add(1) + 1;
  if (setButtonsBusy) setButtonsBusy();
  if (hooks_.setTasksLabel) {
    hooks_.setTasksLabel(n == 1 ? "Выполняется: " + label : sformat("Выполняется задач: %d · %s", n, label));
  }
  hooks_.startThread(
      [this, key, task = queuedTask{label, std::move(fn)}]() mutable { runTaskQueue(key, std::move(task)); });
  return true;
}

void GUITasks::runTaskQueue(const std::string& key, queuedTask task) {
  std::string last;
  for (;;) {
    if (hooks_.setTasksLabel) hooks_.setTasksLabel("Выполняется: " + task.name);
    if (hooks_.log) hooks_.log(sformat("== Задача начата: %s ==", task.name));
    try {
      task.fn();
    } catch (...) {
      if (hooks_.log) hooks_.log(sformat("PANIC в задаче %s: %v", task.name, exceptionText(std::current_exception())));
    }
    if (hooks_.log) hooks_.log(sformat("== Задача завершена: %s ==", task.name));
    last = task.name;
    // The finished task's closure is released before the next one starts.
    task = {};
    std::lock_guard guard(guiTasksMu_);
    auto waiting = guiTasksPending_.find(key);
    if (waiting == guiTasksPending_.end()) {
      guiTasksRunning_.erase(key);
      break;
    }
    task = std::move(waiting->second);
    guiTasksPending_.erase(waiting);
    guiTasksRunning_[key] = task.name;
  }
  const int n = guiBusyTasks_.fetch_sub(1) - 1;
  if (n == 0) {
    if (hooks_.setTasksLabel) hooks_.setTasksLabel("Готово: " + last);
    // Under the lock, so a hook taken back is never called afterwards; the refresh only posts.
    std::lock_guard guard(guiTasksMu_);
    if (hooks_.requestStatusRefresh) hooks_.requestStatusRefresh(false);
  } else if (hooks_.setTasksLabel) {
    hooks_.setTasksLabel(sformat("Выполняется задач: %d", n));
  }
  // The chain's last touch of this object: whoever destroys it later takes the lock after this.
  std::lock_guard guard(guiTasksMu_);
}

GUITasks::~GUITasks() { std::lock_guard guard(guiTasksMu_); }

}  // namespace vk
