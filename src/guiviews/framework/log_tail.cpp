/*
 * Cuts log texts down to their last lines and passes them to a caller's log function. For each
 * path, showServiceLogBackground first limits the bytes read from the end of the file, then
 * tailText limits the lines. A failed read becomes a message in place of the text, so the second
 * path is still handled.
 */
#include "guiviews/framework/log_tail.h"

#include <vector>

#include "base/format.h"
#include "core/rotating_log.h"

namespace vk {

std::string tailText(std::string_view text, std::size_t n) {
  std::vector<std::string_view> pieces;
  std::string normalised;
  normalised.reserve(text.size());
  // The views in pieces point into normalised, so it has to be complete before the split begins.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised += text[i];
  }
  std::size_t start = 0;
  for (;;) {
    const auto lf = normalised.find('\n', start);
    if (lf == std::string::npos) {
      pieces.push_back(std::string_view(normalised).substr(start));
      break;
    }
    pieces.push_back(std::string_view(normalised).substr(start, lf - start));
    start = lf + 1;
  }
  if (pieces.size() <= n) return std::string(text);
  std::string out;
  // With n of 0, first equals pieces.size(), the loop is skipped and the result is empty.
  const std::size_t first = pieces.size() - n;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i != first) out += "\r\n";
    out += pieces[i];
  }
  return out;
}

void showServiceLogBackground(const std::string& serviceLog, const std::string& appLog,
                              const std::function<void(const std::string&)>& log) {
  for (const std::string& path : {serviceLog, appLog}) {
    auto tail = readLogTail(path, kLogTailBytes);
    log(sformat("===== tail %s =====", path));
    if (!tail) {
      log(sformat("Log not available: %v", tail.error()));
    } else {
      log(sformat("%s", tailText(*tail, kLogTailLines)));
    }
    log(sformat("===== end %s =====", path));
  }
}

}  // namespace vk
