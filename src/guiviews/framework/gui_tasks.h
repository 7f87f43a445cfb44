// Keyed background tasks: every user action and background job of the GUI runs as a named task
// under a key. Per key one chain thread runs its tasks one after another, with one waiting
// slot that a newer request replaces; tasks of different keys run side by side. The account
// of running work goes to the background-tasks label and the GUI log.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vk {

// The text of a caught exception for the "PANIC" log lines: what() of a standard exception,
// else "unknown exception".
std::string exceptionText(const std::exception_ptr& error);

struct GUITaskHooks {
  // One GUI log line.
  std::function<void(const std::string&)> log;
  // The background-tasks label's new text.
  std::function<void(const std::string&)> setTasksLabel;
  // A chain started: the lifecycle action buttons go busy.
  std::function<void()> setButtonsBusy;
  // The last chain ended: a status refresh (probe or passive).
  std::function<void(bool probe)> requestStatusRefresh;
  // Starts a chain's body on a new thread; empty: a detached std::thread.
  std::function<void(std::function<void()>)> startThread;
};

class GUITasks {
 public:
  explicit GUITasks(GUITaskHooks hooks);
  // Ordered after the last hook of every chain that has ended.
  ~GUITasks();
  GUITasks(const GUITasks&) = delete;
  GUITasks& operator=(const GUITasks&) = delete;

  // True when the task was started or queued; false for a null function or a refusal (the
  // key equals the label and that label runs under it).
  bool runTaskKey(std::string key, const std::string& label, std::function<void()> fn);

  // Sets the chain-start hook once the buttons it disables exist; tasks started afterwards
  // call it.
  void setButtonsBusyHook(std::function<void()> hook);
  // The refresh asked for when the last chain ends; set once the status refresher exists.
  void setStatusRefreshHook(std::function<void(bool probe)> hook);

  // Keys with a running chain.
  int busyTasks() const { return guiBusyTasks_.load(); }

 private:
  struct queuedTask {
    std::string name;
    std::function<void()> fn;
  };
  void runTaskQueue(const std::string& key, queuedTask task);
  void say(const std::string& text);

  GUITaskHooks hooks_;
  std::mutex guiTasksMu_;
  std::map<std::string, std::string> guiTasksRunning_;
  std::map<std::string, queuedTask> guiTasksPending_;
  std::atomic<int> guiBusyTasks_{0};
};

}  // namespace vk
