// Appends numbered lines to a log through the rotating writer, for the cross-process tests.
// A line whose lock another writer held past the wait is not written, as the writer promises:
// their number is printed ("unwritten N"). Any other failure is printed and ends in exit code 1.
// Usage: vk_log_writer <log path> <tag> <count> <maxBytes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/rotating_log.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: vk_log_writer <log> <tag> <count> <maxBytes>\n", stderr);
    return 2;
  }
  const std::string path = argv[1], tag = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  const long long maxBytes = std::strtoll(argv[4], nullptr, 10);
  int failures = 0;
  long unwritten = 0;
  for (long i = 0; i < count; ++i) {
    // A long line makes a torn or interleaved write visible.
    const std::string line = "[" + tag + " " + std::to_string(i) + "] " + std::string(200, tag[0]) + "\r\n";
    const vk::Status appended = vk::appendRotatingLog(path, line, maxBytes, vk::kLogKeep);
    if (appended) continue;
    if (appended.error().is(vk::platform::lockViolation)) {
      ++unwritten;
    } else {
      std::fprintf(stderr, "line %ld: %s\n", i, appended.error().message().c_str());
      ++failures;
    }
  }
  std::printf("unwritten %ld\n", unwritten);
  return failures == 0 ? 0 : 1;
}
