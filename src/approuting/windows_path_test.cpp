/*
 * Pins the path rules with tables of inputs and expected texts. One table runs clean and base over
 * the same inputs, the other runs makeAbsolute against a fixed directory, and the checks at the
 * end cover a directory that is no help and what counts as absolute.
 */
#include "approuting/windows_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::winpath {
namespace {

struct PathCase {
  const char* in;
  const char* clean;
  const char* base;
};

TEST(WindowsPathTest, CleanAndBase) {
  // Both results come from the raw input; base does not get the cleaned path. So "C:" cleans to
  // "C:." while its base is "\", nothing being left after the drive.
  const PathCase cases[] = {
      {R"(C:\Apps\App.exe)", R"(C:\Apps\App.exe)", "App.exe"},
      {"C:/Apps//sub/../App.exe", R"(C:\Apps\App.exe)", "App.exe"},
      {R"(C:\Apps\.\x\..\..\..\App.exe)", R"(C:\App.exe)", "App.exe"},
      {R"(C:\Apps\)", R"(C:\Apps)", "Apps"},
      {R"(C:\)", R"(C:\)", "\\"},
      {"C:", "C:.", "\\"},
      {R"(\\srv\share\dir\a.exe)", R"(\\srv\share\dir\a.exe)", "a.exe"},
      {R"(\\srv\share)", R"(\\srv\share)", "\\"},
      {"//srv/share/../a.exe", R"(\\srv\share\a.exe)", "a.exe"},
      {"app.exe", "app.exe", "app.exe"},
      {R"(..\..\a)", R"(..\..\a)", "a"},
      {R"(a\..\..\b)", R"(..\b)", "b"},
      {"", ".", "."},
      {".", ".", "."},
      {R"(\\\)", "\\", "\\"},
      {R"(D:rel\x.exe)", R"(D:rel\x.exe)", "x.exe"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(clean(c.in), c.clean) << c.in;
    EXPECT_EQ(base(c.in), c.base) << c.in;
  }
}

TEST(WindowsPathTest, AbsoluteAgainstTheCurrentDirectory) {
  const char* cwd = R"(C:\Windows\system32)";
  // "c:app.exe" takes the directory's folder along with its upper-case drive letter, while
  // "D:app.exe" gets only the root of its drive.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(C:\Apps\App.exe)", R"(C:\Apps\App.exe)"},     {"app.exe", R"(C:\Windows\system32\app.exe)"},
      {R"(..\app.exe)", R"(C:\Windows\app.exe)"},       {R"(\Apps\app.exe)", R"(C:\Apps\app.exe)"},
      {"c:app.exe", R"(C:\Windows\system32\app.exe)"},  {"D:app.exe", R"(D:\app.exe)"},
      {R"(\\srv\share\a.exe)", R"(\\srv\share\a.exe)"}, {"/usr/bin/app", R"(C:\usr\bin\app)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(makeAbsolute(in, cwd), want) << in;
  // The directory matters only to a path that needs it.
  EXPECT_EQ(makeAbsolute("app.exe", ""), std::nullopt);
  EXPECT_EQ(makeAbsolute("app.exe", "relative"), std::nullopt);
  EXPECT_EQ(makeAbsolute(R"(C:\a\..\b.exe)", ""), R"(C:\b.exe)");
  EXPECT_TRUE(isAbsolute(R"(C:\x)"));
  EXPECT_FALSE(isAbsolute(R"(\x)"));
  EXPECT_FALSE(isAbsolute("C:x"));
}

}  // namespace
}  // namespace vk::winpath
