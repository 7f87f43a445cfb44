// The GUI log: "[hh:mm:ss] message" + CR LF in "Vardelkin.log" of the per-user folder, and in
// the log pane once the GUI installs its sink; before that (and in processes without a GUI)
// on standard output. Callable from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/format.h"

namespace vk {

void writeAppLogLine(const std::string& message);

template <class... A>
void logf(std::string_view format, const A&... args) {
  writeAppLogLine(formatArgs(format, {FmtArg(args)...}));
}

// The GUI's log pane takes over from standard output. The sink receives whole lines ending in
// CR LF and must not block; an empty function hands back to standard output.
void setAppLogSink(std::function<void(const std::string& line)> sink);

}  // namespace vk
