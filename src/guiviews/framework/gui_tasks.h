// Keyed background tasks: every user action and background job of the GUI runs as a named task
// under a key. Per key one chain thread runs its tasks one after another, with one waiting
// slot that a newer request replaces; tasks of different keys run side by side. The account
// of running work goes to the background-tasks label and the GUI log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

class GUITasks;

// What a background job sees of the user actions it gives way to: once one of them starts
// under the key the job yields to, the job has yielded; it ends at its next step, and the user
// action waits for a step the job is inside (unlessYielded) before its own work begins.
class GUITaskYield {
 public:
  GUITaskYield(GUITasks& tasks, std::string yieldsTo, std::uint64_t since)
      : tasks_(tasks), yieldsTo_(std::move(yieldsTo)), since_(since) {}
  bool yielded() const;
  // Runs fn unless the job has yielded; true when it ran.
  bool unlessYielded(const std::function<void()>& fn);
  // Waits for the given time, or until the job has yielded; true when it has not.
  bool pause(std::chrono::milliseconds pause);

 private:
  // With the tasks' mutex held.
  bool yieldedLocked() const;
  GUITasks& tasks_;
  std::string yieldsTo_;
  std::uint64_t since_;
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
  // A user's action: while one runs or waits, the action buttons stay busy.
  bool runTaskKey(std::string key, const std::string& label, std::function<void()> fn);
  // A job the user did not ask for (a retry, an automatic check): it runs in the same queues
  // and account, but never keeps the action buttons busy. With a yieldsTo key it gives way to
  // the user actions of that key that start after it (GUITaskYield).
  bool runBackgroundTaskKey(std::string key, const std::string& label, std::string yieldsTo,
                            std::function<void(GUITaskYield&)> fn);

  // Sets the chain-start hook once the buttons it disables exist; tasks started afterwards
  // call it.
  void setButtonsBusyHook(std::function<void()> hook);
  // The refresh asked for when the last chain ends; set once the status refresher exists.
  void setStatusRefreshHook(std::function<void(bool probe)> hook);

  // Keys with a running chain.
  int busyTasks() const { return guiBusyTasks_.load(); }
  // User actions running or waiting: what the action buttons' busy state follows.
  int userActions() const { return userActions_.load(); }

 private:
  friend class GUITaskYield;
  struct queuedTask {
    std::string name;
    std::function<void()> fn;
    bool userAction = true;
  };
  bool queueTask(std::string key, queuedTask task);
  void runTaskQueue(const std::string& key, queuedTask task);
  // Before a user action of the key runs: the jobs yielding to it yield, and a step one of them
  // is inside ends first.
  void yieldBackgroundTo(const std::string& key);
  void say(const std::string& text);

  GUITaskHooks hooks_;
  std::mutex guiTasksMu_;
  std::map<std::string, std::string> guiTasksRunning_;
  std::map<std::string, queuedTask> guiTasksPending_;
  std::atomic<int> guiBusyTasks_{0};
  std::atomic<int> userActions_{0};
  // Per key: how many user actions have started under it, and how many yielding jobs' steps run.
  std::map<std::string, std::uint64_t> userStarts_;
  std::map<std::string, int> yieldingSteps_;
  std::condition_variable yieldChanged_;
};

}  // namespace vk
