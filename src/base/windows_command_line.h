// Windows command lines: how a program's arguments are quoted into one line and how the C
// runtime (and CommandLineToArgvW) splits that line again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged;
// unquoted when it needs no quotes.
std::string quoteWindowsArgument(std::string_view arg);

// The program slot of a command line is parsed without backslash escapes, so it is only
// wrapped in quotes when it holds a blank (a file name cannot hold a quote).
std::string quoteWindowsProgram(std::string_view program);

// The arguments quoted one by one and joined with single blanks: the parameter text of a
// shell start, which the started program splits again.
std::string quoteWindowsArgs(const std::vector<std::string>& args);

// The program followed by its quoted arguments, separated by single blanks.
std::string joinWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// A PowerShell string literal in single quotes that gives the text back unchanged: PowerShell
// ends such a literal at "'" and at the typographic quotes U+2018 to U+201B alike (a user's
// folder may hold one), and reads each of them doubled as itself.
std::string quotePowerShellLiteral(std::string_view text);

// Splits a command line as the C runtime of a Windows program does: the program name ends at
// the next blank outside quotes; later arguments follow the backslash and quote rules.
std::vector<std::string> splitWindowsCommandLine(std::string_view line);

}  // namespace vk
