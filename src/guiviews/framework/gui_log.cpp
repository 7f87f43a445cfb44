/*
 * Keeps the newest log lines in memory and copies them to a pane in batches. appendLine stores a
 * line and raises a generation counter, then a single delayed flush joins the kept lines and posts
 * the whole text to the GUI thread. Until a pane is attached, lines go to the echo instead.
 * guiLogMu_ guards the lines, the pane and the echo, and is released before either callback is
 * used.
 */
#include "guiviews/framework/gui_log.h"

#include <cstdio>

namespace vk {

GUILog::GUILog(GUIDispatch& dispatch, DelayRunner& delay)
    : dispatch_(dispatch), delay_(delay), echo_([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      }) {}

GUILog::~GUILog() {
  // A running flush holds this lock while it uses the log, so destruction waits for it to finish.
  std::lock_guard guard(life_->mu);
  life_->alive = false;
}

void GUILog::setEcho(std::function<void(const std::string&)> echo) {
  std::lock_guard guard(guiLogMu_);
  echo_ = std::move(echo);
}

void GUILog::attachPane(const void* paneKey, std::function<void(const std::string&)> writePane) {
  {
    std::lock_guard guard(guiLogMu_);
    paneKey_ = paneKey;
    writePane_ = std::move(writePane);
  }
  paneExists_.store(true);
  scheduleLogFlush();
}

void GUILog::appendLine(const std::string& line) {
  std::function<void(const std::string&)> echo;
  {
    std::lock_guard guard(guiLogMu_);
    guiLogLines_.push_back(line);
    while (guiLogLines_.size() > kGUILogKeptLines) guiLogLines_.pop_front();
    // Copied so that the echo runs outside the lock; an echo that reads the log would otherwise
    // deadlock.
    echo = echo_;
  }
  guiLogGeneration_.fetch_add(1);
  if (paneExists_.load()) {
    scheduleLogFlush();
  } else if (echo) {
    echo(line);
  }
}

void GUILog::scheduleLogFlush() {
  if (!paneExists_.load()) return;
  bool expected = false;
  // Only the caller that turns the flag from false to true arms a timer; lines added meanwhile
  // share that flush.
  if (!guiLogFlushPending_.compare_exchange_strong(expected, true)) return;
  delay_.runAfter(kGUILogFlushDelay, [this, life = life_] {
    std::lock_guard guard(life->mu);
    if (life->alive) flushNow();
  });
}

void GUILog::flushNow() {
  // Read before the lines are joined, so a line that misses the joined text still changes the
  // counter compared below.
  const std::uint64_t seen = guiLogGeneration_.load();
  setPaneText(joined());
  guiLogFlushPending_.store(false);
  // The flag has to be cleared first. A line added while it was set armed no timer and is caught
  // here; a line added later arms its own.
  if (guiLogGeneration_.load() != seen) scheduleLogFlush();
}

void GUILog::setPaneText(std::string text) {
  const void* key;
  std::function<void(const std::string&)> write;
  {
    std::lock_guard guard(guiLogMu_);
    key = paneKey_;
    write = writePane_;
  }
  if (!write) return;
  dispatch_.runLatestOnUI(UIKey(key), [write, text = std::move(text)] { write(text); });
}

void GUILog::clearLog() {
  {
    std::lock_guard guard(guiLogMu_);
    guiLogLines_.clear();
  }
  guiLogGeneration_.fetch_add(1);
  setPaneText(std::string());
}

std::deque<std::string> GUILog::lines() const {
  std::lock_guard guard(guiLogMu_);
  return guiLogLines_;
}

std::string GUILog::joined() const {
  std::lock_guard guard(guiLogMu_);
  std::string all;
  for (const auto& line : guiLogLines_) all += line;
  return all;
}

}  // namespace vk
