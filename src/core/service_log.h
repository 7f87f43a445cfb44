// The service log: "[YYYY-MM-DD hh:mm:ss] message" + CR LF in "service.log" of the
// machine-wide folder and on standard output. The GUI parses these lines, so the format is
// an interface between the processes.
#pragma once

#include <string>

#include "base/format.h"

namespace vk {

// Writes one line; a failed file append only loses the line from the file.
void writeServiceLogLine(const std::string& message);

template <class... A>
void serviceLogf(std::string_view format, const A&... args) {
  writeServiceLogLine(formatArgs(format, {FmtArg(args)...}));
}

}  // namespace vk
