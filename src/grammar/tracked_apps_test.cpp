/*
 * Runs normalizeTrackedApps over a table of lists, one test per row, each compared with the exact
 * list expected, spelling and order included.
 */
#include "grammar/tracked_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

using List = std::vector<std::string>;

struct TrackedAppsCase {
  // Becomes the test's name suffix, so it must be unique and hold only ASCII letters, digits and
  // underscores.
  const char* title;
  List apps;
  List want;
};

class NormalizeTrackedAppsTest : public ::testing::TestWithParam<TrackedAppsCase> {};

TEST_P(NormalizeTrackedAppsTest, CleansAndDropsDuplicates) {
  const TrackedAppsCase& c = GetParam();
  EXPECT_EQ(normalizeTrackedApps(c.apps), c.want);
}

// In blanks_outside_quotes_keep_them the entry starts and ends with a blank, so the quote trim
// removes nothing; the space trim then uncovers the quotes, and no second quote trim follows. In
// duplicate_after_cleaning the three entries become App.exe, app.exe and APP.exe, which share the
// lower-case form app.exe, so only the first stays. In invalid_bytes_kept_apart the third entry
// lowers to the same form as the first and is dropped, while the second differs by its first byte
// and stays.
INSTANTIATE_TEST_SUITE_P(
    Lists, NormalizeTrackedAppsTest,
    ::testing::Values(
        TrackedAppsCase{"quoted_path", {R"("C:\Apps\App.exe")"}, {R"(C:\Apps\App.exe)"}},
        TrackedAppsCase{"blanks_outside_quotes_keep_them", {R"( "C:\Apps\App.exe" )"}, {R"("C:\Apps\App.exe")"}},
        TrackedAppsCase{"blanks_inside_quotes_trimmed", {"\"  app.exe\t\""}, {"app.exe"}},
        TrackedAppsCase{"every_surrounding_quote", {R"("""app.exe"")"}, {"app.exe"}},
        TrackedAppsCase{"inner_quotes_kept", {R"(C:\My "Apps"\a.exe)"}, {R"(C:\My "Apps"\a.exe)"}},
        TrackedAppsCase{"empty_entries_dropped", {"", "   ", "\"", "\"\"", "\" \"", "\u00A0\u3000"}, {}},
        TrackedAppsCase{"unicode_spaces_trimmed", {"\u00A0app.exe\u3000"}, {"app.exe"}},
        TrackedAppsCase{"first_spelling_stays", {"App.exe", "app.exe", "APP.EXE"}, {"App.exe"}},
        TrackedAppsCase{"order_kept", {"b.exe", "a.exe", "B.EXE", "c.exe"}, {"b.exe", "a.exe", "c.exe"}},
        TrackedAppsCase{"duplicate_after_cleaning", {R"("App.exe")", " app.exe ", R"(" APP.exe ")"}, {"App.exe"}},
        TrackedAppsCase{
            "name_and_exe_differ", {"app", "app.exe", R"(C:\Apps\app.exe)"}, {"app", "app.exe", R"(C:\Apps\app.exe)"}},
        TrackedAppsCase{
            "cyrillic_case", {R"(C:\Программы\Игра.exe)", R"(c:\программы\ИГРА.EXE)"}, {R"(C:\Программы\Игра.exe)"}},
        // Lower-case forms decide: the Kelvin sign lowers to k, the long s stays itself.
        TrackedAppsCase{"lower_case_forms_decide",
                        {"Keys.exe", "\u212Aeys.exe", "ss.exe", "\u017F\u017F.EXE"},
                        {"Keys.exe", "ss.exe", "\u017F\u017F.EXE"}},
        TrackedAppsCase{"no_multi_rune_folding", {"Straße.exe", "STRASSE.exe"}, {"Straße.exe", "STRASSE.exe"}},
        TrackedAppsCase{"invalid_bytes_kept_apart", {"\xff.exe", "\xfe.exe", "\xff.EXE"}, {"\xff.exe", "\xfe.exe"}},
        TrackedAppsCase{"empty_list", {}, {}}),
    [](const ::testing::TestParamInfo<TrackedAppsCase>& param) { return std::string(param.param.title); });

}  // namespace
}  // namespace vk
