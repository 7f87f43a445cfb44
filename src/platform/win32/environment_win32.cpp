/*
 * Answers questions about the process and its machine from the Windows API: variables, folders,
 * arguments, local time and path joining. Text crosses the API as UTF-16 and is returned as UTF-8.
 * The calls that fill a buffer retry with a larger one when the text does not fit. Both local time
 * functions go through convert, so calendar and offset describe the same whole second. joinPath
 * puts the text together and leaves the tidying to cleanPath, which works on the text alone and
 * never touches the disk.
 */
#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::fromWide;
using win32::toWide;

// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

// Counts 100 ns ticks from 1601 and splits them into two 32-bit halves. One second after the start
// of 1970 is 10000000 + kEpochTicks = 116444736010000000.
FILETIME toFileTime(std::chrono::system_clock::time_point t) {
  const auto ticks =
      std::chrono::floor<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(t.time_since_epoch());
  const auto v = static_cast<std::uint64_t>(ticks.count() + kEpochTicks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Ticks of the fields as they stand, with no zone applied, so the difference between a local and a
// UTC value is the offset. Gives 0 for fields that are no valid date.
std::int64_t ticksOf(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The instant as UTC and as local wall-clock time, truncated to whole seconds.
struct LocalAndUTC {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // False also when just the local conversion failed; utc is filled in that case.
  bool ok = false;
};

LocalAndUTC convert(std::chrono::system_clock::time_point t) {
  LocalAndUTC r;
  // floor rounds down before 1970 too: -1.5 s becomes -2 s, where a plain cast would give -1 s.
  const FILETIME ft = toFileTime(std::chrono::floor<std::chrono::seconds>(t));
  if (!FileTimeToSystemTime(&ft, &r.utc)) return r;
  r.ok = SystemTimeToTzSpecificLocalTime(nullptr, &r.utc, &r.local) != FALSE;
  return r;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Zero-based, as tm_yday is; month must be 1 to 12. 1 March 2024 gives 59 + 1 - 1 + 1 = 60.
int dayOfYear(int year, int month, int day) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[month - 1] + day - 1 + (month > 2 && isLeap(year) ? 1 : 0);
}

// Seconds east of UTC: two hours ahead gives 7200. 0 when the conversion failed.
long offsetSeconds(const LocalAndUTC& r) {
  if (!r.ok) return 0;
  return static_cast<long>((ticksOf(r.local) - ticksOf(r.utc)) / 10000000);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The volume part of a path: "C:" or "\\server\share".
std::size_t volumeLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 2;
  // A third separator in a row means there is no server name, so the path is taken as having no
  // volume.
  if (p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    std::size_t i = 2;
    while (i < p.size() && !isSeparator(p[i])) ++i;  // server
    if (i < p.size()) {
      ++i;
      while (i < p.size() && !isSeparator(p[i])) ++i;  // share
    }
    // For "\\server\share\x" this is 14, the separator after the share not included.
    return i;
  }
  return 0;
}

// Backslashes only, no empty or "." parts, ".." resolved where it can be, no trailing
// separator except after a root.
std::string cleanPath(const std::string& path) {
  const std::size_t vol = volumeLength(path);
  std::string volume = path.substr(0, vol);
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  const std::string rest = path.substr(vol);
  // A drive is exactly 2 long and a server path at least 3.
  const bool unc = vol > 2;
  const bool rooted = !rest.empty() && isSeparator(rest[0]);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) ++j;
    const std::string part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it. With nothing left to remove it is dropped below a root
      // or share and kept in a relative path: "C:\a\..\..\c" gives "C:\c", while "..\a" stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted && !unc) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  // After a share the loop below writes the first separator itself; adding one here would double
  // it.
  if (rooted && !unc) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || unc) out += '\\';
    out += parts[k];
  }
  if (out.empty()) return ".";
  // A bare drive becomes "C:.", the current folder of that drive.
  if (out == volume && !unc) out += '.';
  return out;
}

}  // namespace

// A name that cannot be converted, or an empty one, counts as unset.
std::optional<std::string> getEnv(const std::string& name) {
  auto wide = toWide(name);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring value(128, L'\0');
  for (;;) {
    // An empty value returns 0 like a missing one; only the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminator; when the buffer is too small n includes it. A value
    // of 5000 units first returns 5001, then 5000 after the resize. The loop covers a value that
    // grows between two calls.
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    value.resize(n);
  }
}

Result<std::string> systemWindowsFolder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  UINT n = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n > buffer.size()) {
    buffer.resize(n);
    n = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0) return fail(win32::lastError().wrap("GetSystemWindowsDirectory"));
  if (n > buffer.size()) return fail("GetSystemWindowsDirectory: the path keeps growing");
  buffer.resize(n);
  return fromWide(buffer);
}

std::string tempDir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n > buffer.size()) {
    buffer.resize(n);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  // Reached with n too large when the path grew again after the resize.
  if (n == 0 || n > buffer.size()) return "C:\\Windows\\Temp";
  buffer.resize(n);
  // "C:\" keeps its backslash: "C:" alone would mean the current folder of drive C.
  if (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return fromWide(buffer);
}

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win32::lastError().wrap("GetModuleFileName"));
    // A truncated path returns the full buffer size, not the size needed, so the buffer is
    // doubled: 260, 520 and so on up to 66560, the last size tried.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fromWide(buffer);
    }
    // Truncated (the text filled the buffer): long paths need more than MAX_PATH.
    if (buffer.size() >= 32768 * 2) return fail("GetModuleFileName: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    // Starts at 1 to skip the program's name. The strings lie in the one block that LocalFree
    // releases, so they are converted first.
    for (int i = 1; i < count; ++i) args.push_back(fromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
  // The C runtime's (ANSI) view is better than nothing.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::tm localCalendar(std::chrono::system_clock::time_point t) {
  std::tm tm{};
  const LocalAndUTC r = convert(t);
  // Falls back to UTC when there is no local time.
  const SYSTEMTIME& st = r.ok ? r.local : r.utc;
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_wday = st.wDayOfWeek;
  // If both conversions failed the month is 0, which would index before dayOfYear's table.
  tm.tm_yday = st.wMonth >= 1 && st.wMonth <= 12 ? dayOfYear(st.wYear, st.wMonth, st.wDay) : 0;
  tm.tm_isdst = 0;
  TIME_ZONE_INFORMATION zone{};
  // A DaylightDate month of 0 marks a zone without daylight saving time.
  if (r.ok && GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.DaylightDate.wMonth != 0) {
    // Bias counts minutes west; in daylight time the offset is Bias + DaylightBias.
    const long daylight = -60L * (zone.Bias + zone.DaylightBias);
    const long standard = -60L * (zone.Bias + zone.StandardBias);
    const long offset = offsetSeconds(r);
    // With Bias -60, StandardBias 0 and DaylightBias -60, standard is 3600 and daylight 7200, so
    // an offset of 7200 sets the flag. Equal values cannot tell the two apart and leave it 0.
    tm.tm_isdst = (offset == daylight && daylight != standard) ? 1 : 0;
  }
  return tm;
}

long localUTCOffsetSeconds(std::chrono::system_clock::time_point t) { return offsetSeconds(convert(t)); }

std::string nativeFolderPath(std::string_view windowsPath) { return std::string(windowsPath); }

std::string joinPath(const std::string& a, const std::string& b) {
  // cleanPath would turn an empty path into "."; two empty parts stay empty.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // "C:" joined to "x" is "C:x" (relative to that drive's folder), as Windows reads it.
  if (a.size() == 2 && volumeLength(a) == 2) return cleanPath(a + b);
  return cleanPath(a + "\\" + b);
}

}  // namespace vk::platform
