#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

std::string withoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Every Windows process has its machine's folder variables; a process started here without
// them (from a shell) gets those of the simulated machine it runs against, as the processes
// the simulation starts do.
std::optional<std::string> machineFolderVariable(const std::string& name) {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return std::nullopt;
  for (const auto& [variable, value] : winsim::Machine::at(*dir).processEnv()) {
    if (variable == name && variable != winsim::stateDirEnv) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return machineFolderVariable(name);
  return std::string(v);
}

std::string tempDir() {
  const char* v = std::getenv("TMPDIR");
  if (v == nullptr || *v == '\0') return "/tmp";
  return withoutTrailingSlash(v);
}

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::tm localCalendar(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

long localUTCOffsetSeconds(std::chrono::system_clock::time_point t) { return localCalendar(t).tm_gmtoff; }

// Paths on drive C: live inside the simulated machine; anything else (already a posix path,
// or no machine folder can be named) is returned as it is.
std::string nativeFolderPath(std::string_view windowsPath) {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return std::string(windowsPath);
  auto mapped = winsim::Machine::at(*dir).hostPath(windowsPath);
  if (!mapped) return std::string(windowsPath);
  return *mapped;
}

Result<std::string> systemWindowsFolder() {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return fail(dir.error());
  auto mapped = winsim::Machine::at(*dir).hostPath("C:\\Windows");
  if (!mapped) return fail(mapped.error());
  return *mapped;
}

std::string joinPath(const std::string& a, const std::string& b) {
  std::string joined;
  if (a.empty()) {
    joined = b;
  } else if (b.empty()) {
    joined = a;
  } else {
    joined = a + "/" + b;
  }
  std::string out;
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return withoutTrailingSlash(out);
}

}  // namespace vk::platform
