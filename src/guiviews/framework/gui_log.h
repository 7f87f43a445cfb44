// The GUI log's in-memory side: the newest 2500 whole lines for the log pane, and the delayed
// pane flush that repaints it at most once per 75 ms burst. The lines themselves (time stamp,
// CR LF, the log file) come from the core's app log, whose sink this is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "guiviews/framework/ui_dispatch.h"

namespace vk {

inline constexpr std::size_t kGUILogKeptLines = 2500;
inline constexpr std::chrono::milliseconds kGUILogFlushDelay{75};

class GUILog {
 public:
  GUILog(GUIDispatch& dispatch, DelayRunner& delay);
  // A flush still waiting on the delay runner finds the log gone and does nothing.
  ~GUILog();
  GUILog(const GUILog&) = delete;
  GUILog& operator=(const GUILog&) = delete;

  // The core log's sink: one whole line ending in CR LF. Before the pane exists the line is
  // also echoed (standard output by default).
  void appendLine(const std::string& line);
  // The pane exists from now on; its writer replaces the pane's whole text on the GUI thread.
  // Lines kept so far reach it with the first flush.
  void attachPane(const void* paneKey, std::function<void(const std::string&)> writePane);
  void setEcho(std::function<void(const std::string&)> echo);

  void scheduleLogFlush();
  // Empties the kept lines and the pane; the log file keeps them.
  void clearLog();

  std::deque<std::string> lines() const;
  std::string joined() const;

 private:
  void flushNow();
  void setPaneText(std::string text);

  GUIDispatch& dispatch_;
  DelayRunner& delay_;
  mutable std::mutex guiLogMu_;
  std::deque<std::string> guiLogLines_;
  std::atomic<std::uint64_t> guiLogGeneration_{0};
  std::atomic<bool> guiLogFlushPending_{false};
  std::atomic<bool> paneExists_{false};
  const void* paneKey_ = nullptr;
  std::function<void(const std::string&)> writePane_;
  std::function<void(const std::string&)> echo_;
  // Shared with the waiting flushes: they run only while the log is alive, under its lock.
  struct Life {
    std::mutex mu;
    bool alive = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace vk
