// Pulls the ends of the service log and the GUI log into the GUI log, where the pane shows
// them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vk {

inline constexpr std::int64_t kLogTailBytes = 262144;
inline constexpr std::size_t kLogTailLines = 120;

// The last n lines: split at LF (CR LF counts as LF); at most n pieces give the text unchanged,
// more give the last n pieces joined with CR LF. A trailing line break leaves an empty last
// piece, which counts.
std::string tailText(std::string_view text, std::size_t n);

// The task body: for each path, the markers around the last 120 lines of its last 256 KiB, or
// "Log not available: <error>" when it cannot be read.
void showServiceLogBackground(const std::string& serviceLog, const std::string& appLog,
                              const std::function<void(const std::string&)>& log);

}  // namespace vk
