// The process's command line and the two readers every role uses: the process entry, the
// one-shot dispatch, the single-instance guard, the GUI's start and the update helper. Flags
// are matched among the arguments after the program path, without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Set once by main before anything reads the command line.
void setCommandLineArgs(std::vector<std::string> args);
const std::vector<std::string>& commandLineArgs();

// True when an argument, trimmed, equals the flag without regard to case.
bool hasArg(std::string_view flag);
// For the first argument that qualifies: the next argument unchanged when the argument, as it
// stands, equals the flag without regard to case (and another follows), or the trimmed rest
// after "=" when its lower-case form begins with "flag=". Empty when none qualifies.
std::string argValue(std::string_view flag);

// The same over an explicit list (tests, and the service's own argument vector).
bool hasArgIn(const std::vector<std::string>& args, std::string_view flag);
std::string argValueIn(const std::vector<std::string>& args, std::string_view flag);

}  // namespace vk
