// Both log writers: the line formats, the file append and the second destination.
#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/log_message_text.h"
#include "core/rotating_log.h"
#include "core/service_log.h"
#include "platform/environment.h"

namespace vk {
namespace {

std::mutex sinkMu;
// Built on first use, so a sink can be set before this file's own globals would have been ready.
// Touch it only while holding sinkMu.
std::function<void(const std::string&)>& appLogSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// Flushed after every line, so a reader of a pipe sees it at once.
void writeStdout(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::tm localNow() { return platform::localCalendar(systemClock().now()); }

}  // namespace

void writeServiceLogLine(const std::string& message) {
  const std::string line = "[" + formatLogDateTime(localNow()) + "] " + logMessageText(message) + "\r\n";
  (void)appendRotatingLog(serviceLogPath(), line, kLogMaxBytes, kLogKeep);
  writeStdout(line);
}

// The outcome of the file append is ignored, so a line that could not be stored still reaches the
// sink, or stdout when none is set.
void writeAppLogLine(const std::string& message) {
  const std::string line = "[" + formatLogTime(localNow()) + "] " + logMessageText(message) + "\r\n";
  (void)appendRotatingLog(appLogPath(), line, kLogMaxBytes, kLogKeep);
  std::function<void(const std::string&)> sink;
  {
    // Copied under the lock and called outside it, so a sink may itself log or replace the sink
    // without a deadlock.
    std::lock_guard guard(sinkMu);
    sink = appLogSink();
  }
  if (sink) {
    sink(line);
  } else {
    writeStdout(line);
  }
}

void setAppLogSink(std::function<void(const std::string& line)> sink) {
  std::lock_guard guard(sinkMu);
  appLogSink() = std::move(sink);
}

}  // namespace vk
