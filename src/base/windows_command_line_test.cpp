/*
 * Pins the quoting of arguments, programs and PowerShell literals to exact texts, and the
 * splitting to exact lists. The round trips then quote arguments and split the line again, so the
 * two sides are also held to each other.
 */
#include "base/windows_command_line.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Shared by the argument and PowerShell tables: the raw text and the exact text expected for it.
struct QuoteCase {
  std::string arg;
  std::string quoted;
};

// Backslashes are doubled only before a quote character or the closing quote. So a trailing
// backslash stays single in an argument without blanks, while the one after "a b" becomes two.
TEST(ArgumentQuoting, FollowsTheRuntimeRules) {
  const std::vector<QuoteCase> cases = {
      {"", "\"\""},
      {"a", "a"},
      {"/flushdns", "/flushdns"},
      {"name=Ethernet 2", "\"name=Ethernet 2\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\b"},
      {"a\\", "a\\"},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"\\\\server\\share x\\", "\"\\\\server\\share x\\\\\""},
      {"\"", "\"\\\"\""},
      {"$ErrorActionPreference='Stop'; Get-Item \"C:\\x\"",
       "\"$ErrorActionPreference='Stop'; Get-Item \\\"C:\\x\\\"\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
  }
}

// Two plain quotes become six: each is doubled, and one more on either side encloses the literal.
// The typographic marks are doubled as themselves and not turned into plain quotes.
TEST(PowerShellLiteral, EveryQuoteCharacterIsDoubled) {
  const std::vector<QuoteCase> cases = {
      {"", "''"},
      {"C:\\Program Files\\Vardelkin\\Vardelkin.exe", "'C:\\Program Files\\Vardelkin\\Vardelkin.exe'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      // The typographic single quotes end a literal too.
      {"C:\\Users\\O\u2019Brien\\a.exe", "'C:\\Users\\O\u2019\u2019Brien\\a.exe'"},
      {"\u2018a\u201A\u201B", "'\u2018\u2018a\u201A\u201A\u201B\u201B'"},
      // Other characters of the same block, double quotes and $ stay as they are.
      {"\u201C$x\"\u2014", "'\u201C$x\"\u2014'"},
      // A cut sequence at the end is copied.
      {"a\xE2\x80", "'a\xE2\x80'"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quotePowerShellLiteral(c.arg), c.quoted) << c.arg;
  }
}

// The last row holds no blank, so its trailing backslash gets neither quotes nor doubling.
TEST(ArgumentQuoting, ProgramSlotIsOnlyWrapped) {
  EXPECT_EQ(quoteWindowsProgram("netsh.exe"), "netsh.exe");
  EXPECT_EQ(quoteWindowsProgram("C:\\Program Files\\x\\a.exe"), "\"C:\\Program Files\\x\\a.exe\"");
  EXPECT_EQ(quoteWindowsProgram("C:\\dir\\"), "C:\\dir\\");
}

TEST(WindowsCommandLine, SplitsAsTheCRuntimeDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // Three backslashes and a quote give one backslash and a literal quote, while two and a quote
  // give one backslash and end the quoted part. Blanks at the end add no argument, but an empty
  // pair of quotes does. The empty line still gives an empty program name.
  const Case cases[] = {
      {R"("C:\Program Files\Vardelkin\VardelkinService.exe" --service)",
       {R"(C:\Program Files\Vardelkin\VardelkinService.exe)", "--service"}},
      {R"(C:\ProgramData\Vardelkin\VardelkinService.exe --service)",
       {R"(C:\ProgramData\Vardelkin\VardelkinService.exe)", "--service"}},
      {R"(C:\a\b.exe)", {R"(C:\a\b.exe)"}},
      // The program name knows no escapes; a trailing backslash stays.
      {R"("C:\dir\"  x)", {R"(C:\dir\)", "x"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
      {"p \"\"", {"p", ""}},
      {"p\t\tx  ", {"p", "x"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitWindowsCommandLine(c.line), c.args) << c.line;
  }
}

TEST(WindowsCommandLine, QuotedArgumentsComeBackUnchanged) {
  // Mixes the hard cases: an empty argument, a lone tab, backslashes at the end with and without a
  // blank, and backslashes right before a quote.
  const std::vector<std::string> args = {"plain", "", "a b", R"(a"b)", R"(tail\)", R"(sp ace\)", R"(\\"x)", "\t"};
  std::string line = "p";
  for (const std::string& a : args) line += " " + quoteWindowsArgument(a);
  std::vector<std::string> want = {"p"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(splitWindowsCommandLine(line), want) << line;
  EXPECT_EQ(quoteWindowsArgument("--service"), "--service");
}

// The parameter text of a shell start: the started program's runtime gives every argument back.
TEST(WindowsCommandLine, QuotedArgsRoundTrip) {
  // The empty list and the lists of empty arguments must stay distinct: no argument, one and two.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"--apply-update", "--update-target=C:\\Program Files\\Vardelkin\\Vardelkin.exe", "--update-parent=0"},
      {"two words", "tab\there", "trailing\\", "spaced trailing \\", "\\\\", "\\\\ x"},
      {"a\"b", "\"", "\"\"", "\\\"", "x\\\"y z", "\"quoted\""},
      {"--update-previous=15.13.35 beta", "C:\\dir\\"},
  };
  for (const auto& args : cases) {
    const std::string text = quoteWindowsArgs(args);
    // The splitter reads its first word by the program rules, so a stand-alone "p" takes that slot
    // and the arguments under test get the argument rules. It is removed again before the
    // comparison.
    std::vector<std::string> parsed = splitWindowsCommandLine("p " + text);
    parsed.erase(parsed.begin());
    EXPECT_EQ(parsed, args) << text;
  }
  EXPECT_EQ(quoteWindowsArgs({}), "");
  EXPECT_EQ(quoteWindowsArgs({"", "a b", "c"}), "\"\" \"a b\" c");
  // Without arguments no blank follows the program.
  EXPECT_EQ(joinWindowsCommandLine("p", {}), "p");
}

}  // namespace
}  // namespace vk
