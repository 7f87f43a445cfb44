/*
 * Checks the environment functions against the running system. Expected values come from direct
 * Windows calls, fixed tables or calendar arithmetic, so the tests do not depend on the machine's
 * folders or time zone. Variables are changed for the whole process and put back or removed before
 * each test ends.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace vk::platform::win32 {
namespace {

// Sets a variable through the wide call directly, so getEnv is checked against the system
// rather than against our own setter.
class WideEnv {
 public:
  WideEnv(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  // Removes the variable instead of restoring an earlier value, so the name should be one nothing
  // else uses.
  ~WideEnv() { SetEnvironmentVariableW(name_, nullptr); }
  // A copy's destructor would remove the variable while the original still needs it.
  WideEnv(const WideEnv&) = delete;
  WideEnv& operator=(const WideEnv&) = delete;

 private:
  // Not owned: the name must outlive the object, as a literal does.
  const wchar_t* name_;
};

TEST(GetEnv, TellsUnsetFromEmpty) {
  {
    // The inner block ends this object's life, so the check after it sees the variable unset.
    WideEnv empty(L"VK_WIN32_TEST_VAR", L"");
    const auto v = getEnv("VK_WIN32_TEST_VAR");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, "");
  }
  EXPECT_FALSE(getEnv("VK_WIN32_TEST_VAR").has_value());
}

TEST(GetEnv, ReadsWideValuesAsUTF8) {
  // Far longer than getEnv's first buffer of 128, so it must grow. Declared before the table,
  // which keeps a pointer into it.
  const std::wstring longValue(5000, L'z');
  struct Case {
    const wchar_t* value;
    std::string expected;
  };
  const Case cases[] = {
      {L"C:\\ProgramData", "C:\\ProgramData"},
      {L"\u0421\u0435\u0442\u044C", "\xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C"},
      {longValue.c_str(), std::string(5000, 'z')},
  };
  for (const Case& c : cases) {
    WideEnv set(L"VK_WIN32_TEST_VAR", c.value);
    EXPECT_EQ(getEnv("VK_WIN32_TEST_VAR"), c.expected);
  }
}

// The explicit length keeps the NUL and the "x" after it. A name cut at the NUL would read as
// PATH, which normally exists.
TEST(GetEnv, NameHoldingNulIsUnset) { EXPECT_FALSE(getEnv(std::string("PATH\0x", 6)).has_value()); }

TEST(SystemWindowsFolder, IsTheSystemsWhateverWINDIRSays) {
  const std::optional<std::string> windir = getEnv("WINDIR");
  SetEnvironmentVariableW(L"WINDIR", L"C:\\Elsewhere");
  const auto folder = systemWindowsFolder();
  // Restored before the first assertion, so a failure cannot leave the changed value to later
  // tests. A null value removes the variable if it was unset before.
  SetEnvironmentVariableW(L"WINDIR", windir ? toWide(*windir)->c_str() : nullptr);
  ASSERT_TRUE(folder) << folder.error().message();
  wchar_t expected[MAX_PATH + 1] = {};
  ASSERT_NE(GetSystemWindowsDirectoryW(expected, MAX_PATH + 1), 0u);
  EXPECT_EQ(*folder, fromWide(expected));
  const DWORD attributes = GetFileAttributesW(toWide(*folder)->c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << *folder;
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(TempDir, HasNoTrailingSeparatorAndExists) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  const DWORD attributes = GetFileAttributesW(toWide(dir)->c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << dir;
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(ExecutablePath, IsThisTestBinary) {
  auto path = executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // Ties the test to the name of its executable; renaming the target means changing this too.
  EXPECT_TRUE(path->ends_with("vk_platform_test.exe")) << *path;
  EXPECT_EQ(path->find('/'), std::string::npos) << *path;
  EXPECT_NE(GetFileAttributesW(toWide(*path)->c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(JoinPath, CleansWithBackslashes) {
  struct Case {
    std::string a, b, joined;
  };
  // Covers a drive root, a bare drive, relative paths, empty parts and a network share. In "C:\a"
  // + "..\..\c" the first ".." removes "a" and the second has nothing left to remove, giving
  // "C:\c"; a share is kept in the same way.
  const Case cases[] = {
      {"C:\\ProgramData", "Vardelkin", "C:\\ProgramData\\Vardelkin"},
      {"C:\\ProgramData\\", "Vardelkin", "C:\\ProgramData\\Vardelkin"},
      {"C:/ProgramData", "Vardelkin/logs", "C:\\ProgramData\\Vardelkin\\logs"},
      {"C:\\a\\b", "..\\c", "C:\\a\\c"},
      {"C:\\a", "..\\..\\c", "C:\\c"},
      {"C:\\a", ".", "C:\\a"},
      {"C:\\a", "b\\", "C:\\a\\b"},
      {"C:\\", "a", "C:\\a"},
      {"C:", "a", "C:a"},
      {"a", "b", "a\\b"},
      {"..", "a", "..\\a"},
      {"", "a", "a"},
      {"a", "", "a"},
      {"", "", ""},
      {"\\\\server\\share", "x", "\\\\server\\share\\x"},
      {"\\\\server\\share\\", "..\\x", "\\\\server\\share\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(NativeFolderPath, IsTheWindowsPathItself) { EXPECT_EQ(nativeFolderPath("C:\\ProgramData"), "C:\\ProgramData"); }

// The calendar must be the UTC calendar of the instant moved by the reported offset,
// whatever zone the machine is in.
TEST(LocalTime, CalendarAgreesWithOffset) {
  using namespace std::chrono;
  // Includes a leap day, the last second of a year, a summer date for zones with daylight time,
  // and a date past the range of 32-bit seconds, which ends in January 2038.
  const sys_seconds instants[] = {
      sys_days{year{2024} / January / 1},           sys_days{year{2024} / February / 29} + hours{23} + minutes{59},
      sys_days{year{2023} / July / 15} + hours{12}, sys_days{year{1999} / December / 31} + seconds{86399},
      sys_days{year{2038} / March / 3} + hours{3},
  };
  for (const sys_seconds t : instants) {
    const long offset = localUTCOffsetSeconds(t);
    // The largest offset in use is UTC+14.
    EXPECT_LE(std::abs(offset), 14L * 3600);
    // The local time is held as if it were UTC, so that floor and year_month_day split it without
    // applying a zone again.
    const sys_seconds local = t + seconds{offset};
    const sys_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    const std::tm tm = localCalendar(t);
    EXPECT_EQ(tm.tm_year, static_cast<int>(ymd.year()) - 1900);
    EXPECT_EQ(tm.tm_mon, static_cast<int>(static_cast<unsigned>(ymd.month())) - 1);
    EXPECT_EQ(tm.tm_mday, static_cast<int>(static_cast<unsigned>(ymd.day())));
    EXPECT_EQ(tm.tm_hour, hms.hours().count());
    EXPECT_EQ(tm.tm_min, hms.minutes().count());
    EXPECT_EQ(tm.tm_sec, hms.seconds().count());
    EXPECT_EQ(tm.tm_wday, static_cast<int>(weekday{day}.c_encoding()));
    // Days since 1 January, so that day itself gives 0.
    EXPECT_EQ(tm.tm_yday, (day - sys_days{ymd.year() / January / 1}).count());
  }
}

TEST(LocalTime, FractionsOfASecondDoNotRoundUp) {
  using namespace std::chrono;
  const sys_seconds t = sys_days{year{2024} / May / 5} + hours{10};
  const std::tm whole = localCalendar(t);
  // 10:00:00.999 must still read as 10:00:00.
  const std::tm almost = localCalendar(t + milliseconds{999});
  EXPECT_EQ(whole.tm_sec, almost.tm_sec);
  EXPECT_EQ(whole.tm_min, almost.tm_min);
}

}  // namespace
}  // namespace vk::platform::win32
